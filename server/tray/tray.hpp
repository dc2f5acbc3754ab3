#pragma once

// The tray icon with its two-entry menu, on the thread that runs the
// toolkit's loop. The platform's part lives in tray_<platform>.cpp.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace tarnwick::tray {

// The menu entries' identifiers, as the loop receives them.
enum class MenuId : int { open = 1, quit = 2 };

inline constexpr const char* open_label = "Open Tarnwick";
inline constexpr const char* quit_label = "Quit";
inline constexpr const char* tooltip = "Tarnwick";

struct Actions {
  std::function<void()> open;
  std::function<void()> quit;
};

// The loop's handler for one menu event: "Open Tarnwick" opens the
// interface, "Quit" ends the program; any other identifier is ignored.
void handle_menu_event(int id, const Actions& actions);

// A raw RGBA image, rows from top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// The icon compiled into the program.
Image bundled_icon();

// Whether `image` is the 32 by 32 RGBA image the tray needs.
Status check_icon(const Image& image);

// Connects to the graphical display; the error says why it cannot be
// reached. Call once, on the thread that will run the tray.
Status init_toolkit();

// Builds the menu, then the icon with that menu, the tooltip and `icon`,
// and runs the loop until it ends. Answers the start failure's message when
// the tray cannot be built.
Status run(const Actions& actions, const Image& icon);

}  // namespace tarnwick::tray
