/*
 * Checks the tray from its plain data up to a live registration on a message bus: the menu
 * entries, the window and event calls they trigger, the GTK menu, the icon bytes and file, and the
 * loading of the indicator library. The item list from tray_menu_items is the reference for both
 * the GTK rows and the exported menu. Icon tests compare pixels, because decoding hands back an
 * image even for bad bytes. The last test joins the pieces: it builds the menu, writes the icon,
 * starts the indicator and follows clicks back to the callback.
 */
#include "desktop/tray.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/logging.hpp"
#include "tests/support/fake_sni_watcher.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::desktop {
namespace {

using Calls = std::vector<std::string>;

// Records what the menu asks for; windows exist by label, and every request may be made to fail.
class RecordingHost final : public TrayHost {
 public:
  RecordingHost(std::set<std::string> windows, bool fail)
      : m_windows(std::move(windows)), m_fail(fail) {}

  // Lookups are not recorded, so the expected lists hold only actions and the code may ask about a
  // window as often as it likes.
  bool has_window(std::string_view label) override {
    return m_windows.contains(std::string(label));
  }
  util::Result<void> move_to_top_right(std::string_view label) override {
    return note("move " + std::string(label));
  }
  util::Result<void> show(std::string_view label) override {
    return note("show " + std::string(label));
  }
  util::Result<void> focus(std::string_view label) override {
    return note("focus " + std::string(label));
  }
  util::Result<void> emit(std::string_view event) override {
    return note("emit " + std::string(event));
  }
  // This and quit_after_delay return nothing and so cannot be refused. They go into the same list
  // as the other requests, which lets a test check that stop comes before quit.
  void stop_live_events() override { calls.push_back("stop"); }
  void quit_after_delay() override { calls.push_back("quit"); }

  Calls calls;

 private:
  // Records the call before deciding whether to refuse it, so a refused request still appears in
  // calls and the same expected list serves both modes.
  util::Result<void> note(std::string call) {
    calls.push_back(std::move(call));
    if (m_fail) return std::unexpected(util::Error{"refused"});
    return {};
  }

  std::set<std::string> m_windows;
  bool m_fail;
};

TEST(tray, MenuItemsInOrder) {
  const auto items = tray_menu_items();
  const std::vector<TrayItem> expected = {
      {"quick-access", "Quick Access", true},
      {"show", "Open Full App", true},
      {"sep1", kTrayDivider, false},
      {"focus", "Start Focus Session", true},
      {"capture", "Quick Capture", true},
      {"sep2", kTrayDivider, false},
      {"quit", "Quit", true},
  };
  // Must stop the test on a mismatch, since the loop below indexes both lists with one counter.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].text, expected[i].text);
    EXPECT_EQ(items[i].enabled, expected[i].enabled);
  }
  // Thirteen box-drawing characters, three bytes each.
  ASSERT_EQ(kTrayDivider.size(), 39u);
  // Steps one character at a time: offsets 0, 3, 6 and so on up to 36, which gives 13 slices of
  // the 39 bytes.
  for (std::size_t i = 0; i < kTrayDivider.size(); i += 3) {
    EXPECT_EQ(kTrayDivider.substr(i, 3), "\xE2\x94\x80") << i;
  }
}

TEST(tray, MenuActions) {
  const std::set<std::string> both = {"main", "quick-access"};
  // Each row gives the clicked id, the windows that exist and the exact calls expected in order.
  // The last rows show that ids match exactly: a capital letter, a trailing space or an empty id
  // does nothing.
  const struct {
    const char* id;
    std::set<std::string> windows;
    Calls expected;
  } cases[] = {
      {"quick-access", both, {"move quick-access", "show quick-access", "focus quick-access"}},
      {"quick-access", {"main"}, {}},
      {"show", both, {"show main", "focus main"}},
      {"show", {"quick-access"}, {}},
      // The interface hears the capture request before the window comes up.
      {"capture", both, {"emit show-quick-capture", "show main", "focus main"}},
      {"capture", {}, {"emit show-quick-capture"}},
      {"focus", both, {"show main", "focus main", "emit start-focus"}},
      // No main window: no event either.
      {"focus", {"quick-access"}, {}},
      {"quit", both, {"stop", "quit"}},
      {"quit", {}, {"stop", "quit"}},
      {"sep1", both, {}},
      {"sep2", both, {}},
      {"Quit", both, {}},
      {"quick-access ", both, {}},
      {"", both, {}},
  };
  for (const bool fail : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.id) + (fail ? " (every request fails)" : ""));
      // A fresh host for each row keeps calls from one case out of the next.
      RecordingHost host(c.windows, fail);
      handle_tray_menu_event(host, c.id);
      // A failed request never stops the steps after it.
      EXPECT_EQ(host.calls, c.expected);
    }
  }
}

TEST(tray, GtkMenuCarriesTheItems) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  std::vector<std::string> clicks;
  // The callback keeps a reference to clicks, so clicks has to outlive the menu.
  GtkMenu* menu = build_tray_menu([&](std::string_view id) { clicks.emplace_back(id); });
  ASSERT_NE(menu, nullptr);
  // Takes a reference for the test, so the pointer is still valid after gtk_widget_destroy below
  // and is given back by the final g_object_unref.
  g_object_ref_sink(menu);

  // The returned list belongs to the caller but the widgets in it belong to the menu, so only the
  // list is freed afterwards.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  const auto items = tray_menu_items();
  ASSERT_EQ(g_list_length(children), items.size());
  std::size_t index = 0;
  for (GList* node = children; node; node = node->next, ++index) {
    const TrayItem& item = items[index];
    SCOPED_TRACE(item.id);
    GtkWidget* widget = GTK_WIDGET(node->data);
    ASSERT_TRUE(GTK_IS_MENU_ITEM(widget));
    // Dividers are ordinary items, never separators.
    EXPECT_FALSE(GTK_IS_SEPARATOR_MENU_ITEM(widget));
    EXPECT_TRUE(gtk_widget_get_visible(widget));
    EXPECT_EQ(gtk_widget_get_sensitive(widget), item.enabled);
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(widget)), item.text);
    EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(widget)));
    // No accelerator path here, and key 0 below, together mean that the row neither has nor
    // displays a keyboard shortcut.
    EXPECT_EQ(gtk_menu_item_get_accel_path(GTK_MENU_ITEM(widget)), nullptr);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
    EXPECT_EQ(key, 0u);
    // Activates every row, dividers included, so the five ids expected from seven rows show that
    // the dividers report nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
  }
  g_list_free(children);
  // Dividers carry no action.
  EXPECT_EQ(clicks, (std::vector<std::string>{"quick-access", "show", "focus", "capture", "quit"}));
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
}

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Reads one pixel in place. Rows are found by rowstride, which may include padding, and columns by
// channel count: with a stride of 128 and 4 channels, (16, 1) lies at byte 128 + 64 = 192. Nothing
// checks x and y, so callers must stay inside the image.
Rgba pixel(GdkPixbuf* image, int x, int y) {
  const guchar* row = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(image);
  // Without an alpha channel p[3] would be the next pixel's red, so such images count as opaque.
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

// True when every pixel is opaque #0D9488.
bool is_fallback(GdkPixbuf* image) {
  // The size test comes first because the loops below read a fixed 32 by 32 area.
  if (gdk_pixbuf_get_width(image) != 32 || gdk_pixbuf_get_height(image) != 32) return false;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!(pixel(image, x, y) == Rgba{13, 148, 136, 255})) return false;
    }
  }
  return true;
}

TEST(tray, BuiltInIconDecodes) {
  GdkPixbuf* icon = decode_tray_icon(tray_icon_png());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  // Needed before the corner checks, as pixel reports 255 for an image without alpha.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // A non-null result alone proves little, because undecodable bytes also yield an image.
  EXPECT_FALSE(is_fallback(icon));
  // The application's mark: clear corners, an indigo rounded square.
  EXPECT_EQ(pixel(icon, 0, 0).a, 0);
  EXPECT_EQ(pixel(icon, 31, 31).a, 0);
  EXPECT_EQ(pixel(icon, 16, 1), (Rgba{44, 47, 110, 255}));
  g_object_unref(icon);
}

// The tray, the window and the installed entry show one mark: the tray's bytes are the window
// icon's file, and that file is the installed vector icon drawn at 32 pixels.
TEST(tray, IconIsTheWindowIconAndTheInstalledMark) {
  const auto window_png = test::source_dir() / "desktop/icons/32x32.png";
  std::ifstream file(window_png, std::ios::binary);
  ASSERT_TRUE(file) << window_png;
  // Binary mode and stream buffer iterators take the file byte for byte, with no whitespace
  // skipped.
  const std::vector<std::uint8_t> window_bytes{std::istreambuf_iterator<char>(file), {}};
  const auto tray = tray_icon_png();
  EXPECT_TRUE(std::ranges::equal(tray, window_bytes))
      << "the tray's mark differs from the window icon";

  GError* error = nullptr;
  const auto svg = test::source_dir() / "packaging/icons/lumenwick-desktop.svg";
  // Depends on GdkPixbuf having an SVG loader; without one the result is null and error carries
  // the reason.
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 32, 32, &error);
  ASSERT_NE(drawn, nullptr) << (error ? error->message : "no image");
  GdkPixbuf* icon = decode_tray_icon(tray);
  ASSERT_NE(icon, nullptr);
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Rgba a = pixel(drawn, x, y);
      const Rgba b = pixel(icon, x, y);
      // Transparent pixels may keep any colour.
      if (a.a == 0 && b.a == 0) continue;
      // Keeps the largest difference in any one channel over the whole image. For example (44, 47,
      // 110, 255) against (40, 47, 112, 255) gives 4. A pixel that is clear on one side only still
      // counts, through its alpha.
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                        std::abs(a.a - b.a)});
    }
  }
  // A renderer's rounding at the edges, not another picture.
  EXPECT_LE(worst, 8);
  g_object_unref(icon);
  g_object_unref(drawn);
}

TEST(tray, UndecodableIconFallsBack) {
  const auto png = tray_icon_png();
  // Damages a copy, so png stays intact for the truncated cases below.
  std::vector<std::uint8_t> corrupt(png.begin(), png.end());
  corrupt[50] ^= 0xFF;  // inside the image data, so its checksum fails
  // Each row breaks the image at a different stage. The header case keeps 33 bytes: the 8-byte PNG
  // signature and the 25-byte IHDR chunk, with no image data after them.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not an image", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
      {"header only", {png.begin(), png.begin() + 33}},
      {"cut short", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)}},
      {"damaged data", corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GdkPixbuf* icon = decode_tray_icon(c.bytes);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(is_fallback(icon));
    g_object_unref(icon);
  }
  GdkPixbuf* fallback = fallback_tray_icon();
  EXPECT_TRUE(is_fallback(fallback));
  // 4096 is 32 rows of 128 bytes, and 128 is 32 pixels of 4 bytes, so the fallback has an alpha
  // channel and no row padding.
  EXPECT_EQ(gdk_pixbuf_get_rowstride(fallback) * 32, 4096);
  g_object_unref(fallback);
}

TEST(tray, IconFileIsWrittenIntoAPrivateFolder) {
  test::TempDir temp;
  // Neither runtime nor lumenwick is created here, so the write has to make both levels itself.
  const auto dir = temp / "runtime" / "lumenwick";
  GdkPixbuf* icon = fallback_tray_icon();
  auto file = write_tray_icon(icon, dir, "lumenwick-tray");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(*file, dir / "lumenwick-tray.png");
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file(file->c_str(), &error);
  ASSERT_NE(read, nullptr) << error->message;
  // PNG is lossless, so the image read back can be compared for exact colours.
  EXPECT_TRUE(is_fallback(read));
  g_object_unref(read);

  // Written again over the old file; a folder that cannot be made is an error.
  EXPECT_TRUE(write_tray_icon(icon, dir, "lumenwick-tray").has_value());
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // call. A regular file in the middle of a path makes creating a folder under it fail, whatever
  // the user's rights.
  std::ofstream(temp / "plain-file") << "x";
  auto refused = write_tray_icon(icon, temp / "plain-file" / "lumenwick", "lumenwick-tray");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("tray icon folder"), std::string::npos);
  g_object_unref(icon);
}

// Captures the tray's log records while alive.
class TrayLog {
 public:
  TrayLog()
      : m_logger(shell::logging::get("lumenwick_desktop_lib::tray")),
        m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_text)) {
    // Level name, a space, then the message, so records start like "warning [Tray]" with no
    // timestamp to get in the way of comparisons.
    m_sink->set_pattern("%l %v");
    // sinks() gives access to the logger's own list, which spdlog does not lock, so no other
    // thread should be logging through it while a TrayLog is made or destroyed.
    m_logger->sinks().push_back(m_sink);
  }
  // The logger outlives this object, so its sink must be taken out again or later records would be
  // written to a destroyed stream. Other sinks stay in place.
  ~TrayLog() {
    auto& sinks = m_logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
  }
  std::string text() const { return m_text.str(); }

 private:
  // Declared before m_sink because the sink keeps a reference to this stream: it must be built
  // first and destroyed last.
  std::ostringstream m_text;
  std::shared_ptr<spdlog::logger> m_logger;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

TEST(tray, MissingLibraryMeansNoTray) {
  TrayLog log;
  // A missing library is a normal outcome with a warning, not an error. The null menu and
  // nonexistent icon path are acceptable because the call is expected to end at loading.
  auto outcome = start_indicator("libno-such-indicator.so.1", nullptr, "/nonexistent/icon.png");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, IndicatorOutcome::NoLibrary);
  const std::string text = log.text();
  // rfind from position 0 is a starts-with test. It ends at the bracket, leaving the reason that
  // follows uncompared.
  EXPECT_EQ(text.rfind("warning [Tray] libno-such-indicator.so.1 is not available (", 0), 0u)
      << text;
  EXPECT_NE(text.find("running without a tray icon"), std::string::npos) << text;
}

TEST(tray, LibraryWithoutTheIndicatorIsAnError) {
  TrayLog log;
  // The maths library loads but has no indicator functions, which separates this failure from a
  // missing library: here the caller gets an error and nothing is logged.
  auto outcome = start_indicator("libm.so.6", nullptr, "/nonexistent/icon.png");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message,
            "failed to create the tray icon: libm.so.6 lacks app_indicator_new");
  EXPECT_EQ(log.text(), "");
}

// The real indicator library under a tray host of our own: what a desktop's tray would show.
TEST(tray, IndicatorExportsItsMenuToTheTray) {
  // Only a probe: the handle is closed at once, and start_indicator is given the library name to
  // load for itself.
  if (void* library = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL)) {
    dlclose(library);
  } else {
    GTEST_SKIP() << kIndicatorLibrary << " is not installed";
  }
  // A bus of its own, chosen before anything in this process connects to one.
  auto watcher = test::FakeSniWatcher::start(true);
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  setenv("DBUS_SESSION_BUS_ADDRESS", (*watcher)->bus().c_str(), 1);
  // As in the program, where the application owns its name before the tray exists: the shared
  // session connection is made up front, not raced by the indicator's own asynchronous one and
  // the accessibility bridge's.
  GError* bus_error = nullptr;
  // GIO shares one session connection per process and drops it when the last reference goes, so
  // this reference is held until the end of the test.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  ASSERT_NE(session, nullptr) << (bus_error ? bus_error->message : "no session bus");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";

  std::vector<std::string> clicks;
  GtkMenu* menu = build_tray_menu([&](std::string_view id) { clicks.emplace_back(id); });
  test::TempDir temp;
  GdkPixbuf* icon = decode_tray_icon(tray_icon_png());
  auto file = write_tray_icon(icon, temp / "lumenwick", "lumenwick-tray");
  // The pixels are no longer needed once written, since the indicator is given the file's path.
  g_object_unref(icon);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  auto outcome = start_indicator(kIndicatorLibrary, menu, *file);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, IndicatorOutcome::Registered);

  // Runs whatever is ready on the default main context and returns without blocking. The indicator
  // works in this same process, so waits are given this function to let it make progress.
  const auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  auto seen = (*watcher)->wait_for("registered", std::chrono::seconds(20), pump);
  ASSERT_TRUE(seen.has_value()) << "the indicator never registered";
  ASSERT_TRUE(seen->contains("registered")) << seen->dump();
  const auto& item = (*seen)["registered"];
  EXPECT_EQ(item.value("Title", ""), "Lumenwick");
  EXPECT_EQ(item.value("Status", ""), "Active");
  // The icon file is announced in two parts, its name without .png here and its folder as the
  // theme path below.
  EXPECT_EQ(item.value("IconName", ""), "lumenwick-tray");
  EXPECT_EQ(item.value("IconThemePath", ""), (temp / "lumenwick").string());

  const auto& shown = (*seen)["menu"];
  const auto items = tray_menu_items();
  ASSERT_EQ(shown.size(), items.size()) << shown.dump();
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].id);
    EXPECT_EQ(shown[i].value("label", ""), items[i].text);
    // The defaults for absent properties differ on purpose: a missing enabled reads as true, so
    // dividers must say false outright, while a missing visible reads as false and fails.
    EXPECT_EQ(shown[i].value("enabled", true), items[i].enabled);
    EXPECT_TRUE(shown[i].value("visible", false));
    EXPECT_EQ(shown[i].value("type", ""), "standard");
  }

  // A click on the tray's copy of the menu reaches the item; a divider does nothing.
  for (const std::string& label :
       {std::string("Start Focus Session"), std::string(kTrayDivider), std::string("Quit")}) {
    // One click is sent and acknowledged before the next, which keeps the order fixed. With the
    // divider in the middle, a wrongly reported divider click would land before quit and break the
    // final comparison.
    ASSERT_TRUE((*watcher)->send("click " + label));
    auto clicked = (*watcher)->wait_for("clicked", std::chrono::seconds(10), pump);
    ASSERT_TRUE(clicked.has_value() && clicked->contains("clicked"))
        << (clicked ? clicked->dump() : "no answer");
  }
  // The watcher's answer does not prove that the callback has run here, so the loop keeps pumping
  // until both real clicks arrive or ten seconds pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clicks.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"focus", "quit"}));
  g_object_unref(session);
}

}  // namespace
}  // namespace lumenwick::desktop
