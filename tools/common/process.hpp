#pragma once

namespace arenavox::tools {

// Ends the tool with `status` once what it printed and logged is out, without running static
// destructors: as in the program, the shared OCR recogniser lives to the end of the process, and
// those destructors would only have Tesseract's model cache report it as a leak.
[[noreturn]] void end_process(int status);

}  // namespace arenavox::tools
