/*
 * Places four files in the program's read-only data and hands each one out as a string view. The
 * macro is expanded once per file: its assembler block lays the file's bytes between a begin and
 * an end label, and its static function takes the distance between the two labels as the length.
 * The views cover data that lasts as long as the program, so there is nothing to free. No
 * terminating zero is added after the bytes, so a caller must go by the view's size.
 */
#include "preview/assets.h"

// Each file is built into the program's read-only data by the assembler; the build names the
// files (KESP_PAGE_TEMPLATE and the three.js paths) and rebuilds this file when one changes.
#define KESP_EMBED(name, path)                                                    \
  asm(".section .rodata\n"                                                        \
      ".balign 16\n"                                                              \
      ".hidden kesp_asset_" #name                                                 \
      "_begin\n"                                                                  \
      ".hidden kesp_asset_" #name                                                 \
      "_end\n"                                                                    \
      ".globl kesp_asset_" #name                                                  \
      "_begin\n"                                                                  \
      ".globl kesp_asset_" #name                                                  \
      "_end\n"                                                                    \
      "kesp_asset_" #name                                                         \
      "_begin:\n"                                                                 \
      ".incbin \"" path                                                           \
      "\"\n"                                                                      \
      "kesp_asset_" #name                                                         \
      "_end:\n"                                                                   \
      ".previous\n");                                                             \
  extern "C" const char kesp_asset_##name##_begin[];                              \
  extern "C" const char kesp_asset_##name##_end[];                                \
  static std::string_view name##_bytes() {                                        \
    return std::string_view(kesp_asset_##name##_begin,                            \
                            kesp_asset_##name##_end - kesp_asset_##name##_begin); \
  }

// The name is pasted into the labels and the function: `page` gives kesp_asset_page_begin,
// kesp_asset_page_end and page_bytes(). Each name must therefore be used once, and the path must
// be a string literal, because it is joined to the literals around it.
KESP_EMBED(page, KESP_PAGE_TEMPLATE)
KESP_EMBED(three, KESP_THREE_DIR "/three.min.js")
KESP_EMBED(controls, KESP_THREE_DIR "/examples/js/controls/OrbitControls.js")
KESP_EMBED(loader, KESP_THREE_DIR "/examples/js/loaders/GLTFLoader.js")

namespace kesp::preview_assets {

// The text still holds its @NAME@ marks; preview_page copies it into a string before filling them.
std::string_view page_template() {
  return page_bytes();
}
std::string_view three() {
  return three_bytes();
}
std::string_view orbit_controls() {
  return controls_bytes();
}
std::string_view gltf_loader() {
  return loader_bytes();
}

}  // namespace kesp::preview_assets
