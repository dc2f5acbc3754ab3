/*
 * Routes tray menu identifiers to their actions and checks the compiled-in icon's shape,
 * independently of the platform.
 */
#include "tray/tray.hpp"

namespace tarnwick::tray {

void handle_menu_event(int id, const Actions& actions) {
  // Unset actions are skipped, and an identifier outside MenuId matches no case.
  switch (static_cast<MenuId>(id)) {
    case MenuId::open:
      if (actions.open) {
        actions.open();
      }
      return;
    case MenuId::quit:
      if (actions.quit) {
        actions.quit();
      }
      return;
  }
}

Status check_icon(const Image& image) {
  constexpr int side = 32;
  // Exactly 4096 bytes (32 x 32 x 4) are required.
  if (image.width != side || image.height != side ||
      image.rgba.size() != static_cast<std::size_t>(side * side * 4)) {
    return fail("bundled tray icon is malformed");
  }
  return {};
}

}  // namespace tarnwick::tray
