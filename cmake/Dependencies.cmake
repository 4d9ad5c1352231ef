# Every dependency comes from a Debian 12 package (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)
# libjpeg-turbo, the JPEG library under OpenCV, for decoding screenshots directly.
find_package(JPEG REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
# FFTW, single precision: the correlations of the best-candidate search of the team recognition.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

add_library(arnvx_opencv INTERFACE)
target_include_directories(arnvx_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(arnvx_opencv INTERFACE ${OpenCV_LIBS})

add_library(arnvx_asio INTERFACE)
target_link_libraries(arnvx_asio INTERFACE Boost::headers Boost::url Threads::Threads)
# Coroutine-based asio, no deprecated interfaces.
target_compile_definitions(arnvx_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)
# GCC 12 pairs the aligned_alloc inside asio's recycling frame allocator with the coroutine
# frame's operator delete once both are inlined, and reports a mismatch that is not one.
target_compile_options(arnvx_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
