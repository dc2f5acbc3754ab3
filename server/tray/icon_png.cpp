// Writes the compiled-in tray icon as a PNG file, for the desktop entry.

#include <cstdio>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tray/tray.hpp"

int main(int argc, char** argv) {
  // Only the output path is accepted; any other count prints usage and exits with 2, apart from
  // the 1 of a failed check or write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarnwick-icon-png OUTPUT.png\n");
    return 2;
  }
  const auto icon = tarnwick::tray::bundled_icon();
  if (auto valid = tarnwick::tray::check_icon(icon); !valid) {
    std::fprintf(stderr, "%s\n", valid.error().c_str());
    return 1;
  }
  // The pixbuf borrows the icon's bytes without copying, at 4 bytes per pixel, so a 32-pixel row
  // is 128 bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  // A null pixbuf skips the save, and the message then falls back to "no image".
  const bool saved = pixbuf != nullptr && gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr);
  if (!saved) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1],
                 error != nullptr ? error->message : "no image");
    g_clear_error(&error);
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}
