// The tray: its menu handler and icon, and the real program on an X server
// (Xvfb), with and without a session bus to export its menu on.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gio/gio.h>

#include "child_process.hpp"
#include "test_server.hpp"
#include "tray/tray.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The identifiers in the loop must differ from open's and quit's values, since the counters are
// expected unchanged afterwards.
TEST(TrayMenu, HandlerDispatchesByIdentifier) {
  int opened = 0;
  int quit = 0;
  const tray::Actions actions{[&] { ++opened; }, [&] { ++quit; }};
  tray::handle_menu_event(static_cast<int>(tray::MenuId::open), actions);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(quit, 0);
  tray::handle_menu_event(static_cast<int>(tray::MenuId::quit), actions);
  EXPECT_EQ(quit, 1);
  // Any other identifier (the separator's, say) is ignored.
  for (int other : {0, 3, -1, 99}) {
    tray::handle_menu_event(other, actions);
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(quit, 1);
}

TEST(TrayIcon, BundledIconIsA32By32RgbaImage) {
  const auto icon = tray::bundled_icon();
  ASSERT_TRUE(tray::check_icon(icon).has_value());
  // 32 by 32 pixels at 4 bytes each is 4096 bytes.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // A round icon: transparent corners, an opaque middle.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);

  const auto malformed = [](tray::Image image) { return tray::check_icon(image).error(); };
  EXPECT_EQ(malformed({32, 32, icon.rgba.first(4095)}), "bundled tray icon is malformed");
  // 16 by 64 holds the same 4096 bytes, yet it is refused, so the check requires the 32 by 32
  // shape, not just a matching byte count.
  EXPECT_EQ(malformed({16, 64, icon.rgba}), "bundled tray icon is malformed");
  EXPECT_EQ(malformed({32, 32, {}}), "bundled tray icon is malformed");
}

// Only whether the file exists and is executable for this process is checked.
bool have_program(const char* path) {
  return access(path, X_OK) == 0;
}

// An X server of its own on a free display number.
class Xvfb {
 public:
  // -displayfd 1 makes Xvfb pick a free display and write its number on standard output; display_
  // stays empty if no full line comes within 30 s.
  Xvfb() : child_({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, {}) {
    auto line = child_.read_until(false, "\n", std::chrono::seconds(30));
    if (line.find('\n') != std::string::npos) {
      display_ = ":" + line.substr(0, line.find('\n'));
    }
  }
  const std::string& display() const { return display_; }

 private:
  Child child_;
  std::string display_;
};

// A private session bus.
class SessionBus {
 public:
  // --print-address=1 writes the bus address on standard output, and --nofork keeps the daemon as
  // the child itself; address_ stays empty if no full line arrives.
  SessionBus()
      : child_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}) {
    auto line = child_.read_until(false, "\n", std::chrono::seconds(30));
    if (line.find('\n') != std::string::npos) {
      address_ = line.substr(0, line.find('\n'));
    }
  }
  // The destructor body runs before members are destroyed, so the connection is released while the
  // daemon in child_ is still alive.
  ~SessionBus() {
    if (connection_ != nullptr) {
      g_object_unref(connection_);
    }
  }
  const std::string& address() const { return address_; }

  // Opened on first use and kept; it authenticates as a client and registers on the bus. It stays
  // null if the connection fails, since no error is collected.
  GDBusConnection* connection() {
    if (connection_ == nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return connection_;
  }

  // A method call's reply, or nothing when it failed.
  GVariant* call(const std::string& dest, const char* path, const char* interface,
                 const char* method, GVariant* args) {
    // Times out after 5000 ms; failures give nullptr because the error argument is null.
    return g_dbus_connection_call_sync(connection(), dest.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // The unique bus name of the process `pid`, once it has connected.
  std::string name_of(pid_t pid) {
    // Up to 200 rounds 100 ms apart, about 20 s, for the process to connect. Each round lists all
    // names, keeps the unique ones starting with ':' and asks the daemon for each one's process
    // id. An empty string means it never appeared.
    for (int attempt = 0; attempt < 200; ++attempt) {
      GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ListNames", nullptr);
      std::vector<std::string> unique;
      if (names != nullptr) {
        GVariantIter* it = nullptr;
        g_variant_get(names, "(as)", &it);
        const gchar* name = nullptr;
        // "&s" borrows each string from the iterator; it is copied into `unique` before the next
        // round frees it.
        while (g_variant_iter_loop(it, "&s", &name)) {
          if (name[0] == ':') {
            unique.emplace_back(name);
          }
        }
        g_variant_iter_free(it);
        g_variant_unref(names);
      }
      for (const auto& name : unique) {
        GVariant* owner =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
        if (owner != nullptr) {
          guint32 owner_pid = 0;
          g_variant_get(owner, "(u)", &owner_pid);
          g_variant_unref(owner);
          if (static_cast<pid_t>(owner_pid) == pid) {
            return name;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  Child child_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

struct MenuEntry {
  int id;
  std::string label;
  std::string type;
};

// The top level of the exported menu, or nothing while it is not there yet.
std::vector<MenuEntry> exported_menu(SessionBus& bus, const std::string& name) {
  std::vector<MenuEntry> entries;
  // GetLayout from item 0 at unlimited depth with no property filter. The reply's second child is
  // the root item, whose third child holds the top-level items, each a variant of (id, properties,
  // children).
  GVariant* layout =
      bus.call(name, "/org/ayatana/NotificationItem/tarnwick/Menu", "com.canonical.dbusmenu",
               "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // A failed call, as before the program has exported its menu, gives an empty list, which callers
  // poll past.
  if (layout == nullptr) {
    return entries;
  }
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    MenuEntry entry{};
    GVariant* props = nullptr;
    g_variant_get_child(item, 0, "i", &entry.id);
    props = g_variant_get_child_value(item, 1);
    const gchar* text = nullptr;
    // Entries lacking a label or type keep an empty string, so the separator has no label and the
    // other items no type.
    if (g_variant_lookup(props, "label", "&s", &text)) {
      entry.label = text;
    }
    if (g_variant_lookup(props, "type", "&s", &text)) {
      entry.type = text;
    }
    entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return entries;
}

// Sends a "clicked" event for `id` with an int32 0 payload and timestamp 0; true only when a reply
// came back.
bool click(SessionBus& bus, const std::string& name, int id) {
  GVariant* reply =
      bus.call(name, "/org/ayatana/NotificationItem/tarnwick/Menu", "com.canonical.dbusmenu",
               "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// A missing file reads as zero lines.
std::size_t line_count(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
  }
  return n;
}

class TrayOnX : public ::testing::Test {
 protected:
  // A fake xdg-open placed first on PATH appends its arguments as a line to `opened`, so each
  // browser launch becomes one countable line.
  void SetUp() override {
    if (!have_program("/usr/bin/Xvfb")) {
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the tray is not tried on a "
                      "display";
    }
    fs::create_directories(home.root() / "bin");
    std::ofstream(home.root() / "bin" / "xdg-open")
        << "#!/bin/sh\necho \"$*\" >> '" << opened().string() << "'\n";
    fs::permissions(home.root() / "bin" / "xdg-open", fs::perms::owner_all);
  }
  fs::path opened() const { return home.root() / "opened"; }
  // PATH has the fake xdg-open's directory first, so the program finds it before any real one.
  std::map<std::string, std::string> env(const std::string& display, const std::string& bus) {
    return {{"TARNWICK_PORT", std::to_string(port)},
            {"TARNWICK_BIND", "127.0.0.1"},
            {"DISPLAY", display},
            {"WAYLAND_DISPLAY", "<unset>"},
            {"DBUS_SESSION_BUS_ADDRESS", bus},
            {"NO_AT_BRIDGE", "1"},
            {"PATH", (home.root() / "bin").string() + ":" + std::getenv("PATH")}};
  }
  // The browser-opening thread's one call, about half a second after start.
  void expect_browser_opened_once() {
    // Waits up to 200 × 50 ms, 10 s, for the first launch; only the first line is checked here,
    // and the menu test checks the count after its click.
    for (int i = 0; i < 200 && line_count(opened()) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(opened());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "http://127.0.0.1:" + std::to_string(port));
  }

  TempHome home;
  unsigned short port = free_port();
};

// No notifier host and not even a session bus: the icon has nowhere to
// show, yet the program stays up, serves, opens the browser and ends with 0.
TEST_F(TrayOnX, StaysUpWithoutASessionBus) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Child child({TARNWICK_EXECUTABLE}, env(x.display(), "disabled:"));
  wait_until_listening(port);
  expect_browser_opened_once();
  EXPECT_EQ(http_request(port, "GET", "/").status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(child.running()) << child.stderr_so_far();
  const std::string err = child.stderr_so_far();
  // Neither phrase may appear on stderr even though the icon has nowhere to show.
  EXPECT_EQ(err.find("runs alone"), std::string::npos) << err;
  EXPECT_EQ(err.find("failed to"), std::string::npos) << err;
  // A SIGTERM is expected to end the program with exit status 0.
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit_for(std::chrono::seconds(30)), 0);
}

// With a session bus the menu is exported as a notifier host would read it;
// its entries are clicked the way a host clicks them.
TEST_F(TrayOnX, MenuIsBuiltAndQuitEndsWithZero) {
  if (!have_program("/usr/bin/dbus-daemon")) {
    GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
  }
  Xvfb x;
  SessionBus bus;
  ASSERT_FALSE(x.display().empty());
  ASSERT_FALSE(bus.address().empty());
  ASSERT_NE(bus.connection(), nullptr);
  Child child({TARNWICK_EXECUTABLE}, env(x.display(), bus.address()));
  // Waits until the child has connected to the private bus, and fails with its stderr if it never
  // does.
  const std::string name = bus.name_of(child.pid());
  ASSERT_FALSE(name.empty()) << child.stderr_so_far();

  std::vector<MenuEntry> menu;
  // The menu may not be exported yet, so it is read up to 100 times, 100 ms apart, until all three
  // entries appear.
  for (int i = 0; i < 100 && menu.size() < 3; ++i) {
    menu = exported_menu(bus, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Open Tarnwick");
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Quit");

  expect_browser_opened_once();
  // Clicking "Open Tarnwick" runs xdg-open once more, adding a second line to `opened`.
  ASSERT_TRUE(click(bus, name, menu[0].id));
  for (int i = 0; i < 200 && line_count(opened()) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(line_count(opened()), 2u);
  ASSERT_TRUE(child.running());

  click(bus, name, menu[2].id);  // the reply may not come: the process is gone
  EXPECT_EQ(child.wait_exit_for(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace tarnwick::testing
