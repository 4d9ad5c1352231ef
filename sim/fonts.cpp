/*
 * Lists the fonts the simulator can draw text with and loads their faces on demand. A caller looks
 * a font up by name with game_font and passes the reference on to typeface_of, which returns a
 * face that stays loaded until the program ends. The list and the loaded faces are function-local
 * statics, so neither is built before its first use.
 */
#include "sim/fonts.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace arenavox::sim {

namespace {

constexpr const char* NOTO = "/usr/share/fonts/opentype/noto/";
constexpr const char* TRUETYPE = "/usr/share/fonts/truetype/";

}  // namespace

const std::vector<GameFont>& game_fonts() {
  static const std::vector<GameFont> fonts = [] {
    const std::string noto = NOTO;
    const std::string truetype = TRUETYPE;
    const auto font = [](std::string name, std::string file, Rendering rendering = {}, bool held_out = false) {
      return GameFont{.name = std::move(name),
                      .file = std::move(file),
                      .face_index = 0,
                      .rendering = rendering,
                      .held_out = held_out};
    };
    return std::vector<GameFont>{
        font("noto-bold", noto + "NotoSansCJK-Bold.ttc"),
        font("noto-regular", noto + "NotoSansCJK-Regular.ttc"),
        font("noto-medium", noto + "NotoSansCJK-Medium.ttc"),
        font("noto-black", noto + "NotoSansCJK-Black.ttc"),
        // A lighter weight captured unhinted and a little heavier, as a scaled screen shows it.
        font("noto-demilight-soft", noto + "NotoSansCJK-DemiLight.ttc", {.hinted = false, .embolden = 40}),
        font("bizud-gothic-bold", truetype + "bizud-gothic/BIZUDGothic-Bold.ttf"),
        font("bizud-pgothic", truetype + "bizud-gothic/BIZUDPGothic-Regular.ttf"),
        font("sawarabi-gothic", truetype + "sawarabi-gothic/sawarabi-gothic-medium.ttf"),
        font("umeplus-gothic", truetype + "umeplus/umeplus-gothic.ttf"),
        font("migmix-1p-bold", truetype + "migmix/migmix-1p-bold.ttf"),
        // Held out: a rounded face, as the game's is, and a hand-drawn looking gothic unlike the rest.
        font("maruberi", truetype + "motoya-l-maruberi/MTLmr3m.ttf", {}, true),
        font("konatu", truetype + "konatu/Konatu.ttf", {}, true),
    };
  }();
  return fonts;
}

const GameFont& game_font(std::string_view name) {
  std::string known;
  for (const GameFont& font : game_fonts()) {
    if (font.name == name) return font;
    known += (known.empty() ? "" : ", ") + font.name;
  }
  throw std::invalid_argument("no font named \"" + std::string(name) + "\" (known: " + known + ")");
}

const Typeface& typeface_of(const GameFont& font) {
  // The test is by address: it holds for the list's own first element, while a copy of that font
  // would go through the map and load its file. Reordering the list would give the default face to
  // whichever font came first.
  if (&font == &game_fonts().front()) return Typeface::noto_sans_cjk_bold();
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Typeface>> loaded;
  std::scoped_lock lock(mutex);
  // If loading throws, a null entry stays behind and the next call for that name tries again. The
  // name alone is the key, so two fonts with one name would share the face loaded first.
  auto& typeface = loaded[font.name];
  if (!typeface) typeface = std::make_unique<Typeface>(font.file, font.face_index, font.rendering);
  return *typeface;
}

}  // namespace arenavox::sim
