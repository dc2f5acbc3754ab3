// The tray on Linux desktops: an Ayatana AppIndicator (a StatusNotifierItem,
// or an XEmbed icon where no notifier host runs) with a GTK 3 menu.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/files.hpp"
#include "tray/tray.hpp"

namespace tarnwick::tray {

namespace {

namespace fs = std::filesystem;

// Base name of the PNG that write_icon writes and of the icon the indicator loads, as
// tarnwick-tray.png from the returned directory.
constexpr const char* icon_name = "tarnwick-tray";

struct MenuEvent {
  int id;
  const Actions* actions;
};

// GTK's activate handler unpacks the item's MenuEvent and hands it to the shared
// handle_menu_event.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* event = static_cast<const MenuEvent*>(data);
  handle_menu_event(event->id, *event->actions);
}

// Returns false only when GTK cannot create the item. The event keeps a pointer to `actions`, so
// that object must outlive the item's activations; run keeps it alive by blocking in the loop.
bool add_entry(GtkWidget* menu, const char* label, MenuId id, const Actions& actions) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (item == nullptr) {
    return false;
  }
  // The event lives as long as the item: freed when the item is destroyed.
  auto* event = new MenuEvent{static_cast<int>(id), &actions};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), event,
      [](gpointer data, GClosure*) { delete static_cast<MenuEvent*>(data); }, GConnectFlags{});
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return true;
}

// The indicator takes its icon by name from a directory, so the compiled-in
// image is written there as a PNG once per start.
Result<fs::path> write_icon(const Image& icon) {
  // Borrows the RGBA bytes without copying, with a rowstride of 4 bytes per pixel, which is 128
  // for the 32-pixel width that check_icon requires.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) {
    return fail("cannot make an image of the icon");
  }
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return fail(message);
  }
  // Frees the PNG buffer with g_free on every return below, including a failed write.
  std::unique_ptr<gchar, decltype(&g_free)> owned(png, &g_free);
  const fs::path dir = fs::path(g_get_user_runtime_dir()) / "tarnwick";
  auto written = platform::write_file_atomic(dir / (std::string(icon_name) + ".png"),
                                             std::string_view(png, png_size));
  if (!written) {
    return fail(written.error());
  }
  return dir;
}

}  // namespace

Status init_toolkit() {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Names the display in the message: DISPLAY when it is set and non-empty, otherwise
    // WAYLAND_DISPLAY when it is set, otherwise nothing.
    std::string name = display != nullptr && *display != '\0' ? display
                       : wayland != nullptr                   ? wayland
                                                              : "";
    return fail("cannot open the graphical display " + name);
  }
  return {};
}

Status run(const Actions& actions, const Image& icon) {
  GtkWidget* menu = gtk_menu_new();
  // Any failure to build an item ends the run, with the same message, before the indicator exists.
  if (menu == nullptr || !add_entry(menu, open_label, MenuId::open, actions)) {
    return fail("failed to build tray menu");
  }
  GtkWidget* separator = gtk_separator_menu_item_new();
  if (separator == nullptr) {
    return fail("failed to build tray menu");
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  if (!add_entry(menu, quit_label, MenuId::quit, actions)) {
    return fail("failed to build tray menu");
  }
  // GTK widgets start hidden, so the menu and its items are shown before the menu is handed over.
  gtk_widget_show_all(menu);

  // The icon is checked before anything is written, so a malformed image never reaches the pixbuf.
  if (auto valid = check_icon(icon); !valid) {
    return valid;
  }
  auto icon_dir = write_icon(icon);
  if (!icon_dir) {
    return fail("failed to create tray icon: " + icon_dir.error());
  }
  AppIndicator* indicator = app_indicator_new_with_path(
      "tarnwick", icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
  if (indicator == nullptr) {
    return fail("failed to create tray icon");
  }
  // Notifier hosts show the title as the icon's tooltip.
  app_indicator_set_title(indicator, tooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Blocks this thread until the GTK loop is quit; only then is the indicator released and success
  // answered.
  gtk_main();
  g_object_unref(indicator);
  return {};
}

}  // namespace tarnwick::tray
