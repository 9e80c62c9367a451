// The built interface in a browser with the program's web view settings, served with a fake
// bridge: what only a real engine can show (painted colours, computed lengths, history, keyboard
// focus).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/process.hpp"
#include "tests/support/axe_check.hpp"
#include "tests/support/motion_probe.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// WebDriver names keys that type no character by code points of Unicode's private use area. The
// literals spell the UTF-8 bytes out: U+E004 splits into the bits 1110, 000000 and 000100, which
// gives EE 80 84.
constexpr const char* kTab = "\xEE\x80\x84";    // U+E004
constexpr const char* kShift = "\xEE\x80\x88";  // U+E008

// The harness server: the built interface plus the injected bridge, on a free local port.
class PageServer {
 public:
  // Starts the server as a detached process and learns its port through a file: the path goes to
  // the server as its last argument, and the file's appearance is taken as the sign that it
  // listens. Failures are recorded as test failures and give null, so the caller only has to check
  // the pointer.
  static std::unique_ptr<PageServer> start() {
    auto server = std::unique_ptr<PageServer>(new PageServer);
    const auto port_file = server->m_tmp / "port";
    // The port file lies in the object's own temporary folder, so the file of an earlier run
    // cannot be mistaken for this server's.
    auto pid =
        util::start_detached(LUMENWICK_NODE, {LUMENWICK_UI_PAGES_SERVER, LUMENWICK_UI_BUILD_DIR,
                                              LUMENWICK_UI_PAGES_BRIDGE, port_file.string()});
    if (!pid) {
      ADD_FAILURE() << "node did not start: " << pid.error().text();
      return nullptr;
    }
    // Stored before the wait below: if that wait runs out, returning null destroys `server`, and
    // its destructor can then end the process that was already started.
    server->m_pid = *pid;
    // A steady clock keeps the 20 seconds true even when the machine's wall clock is set
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(port_file)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the page server did not report its port";
        return nullptr;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(port_file);
    int port = 0;
    in >> port;
    // The loopback address is written as a number, so no name has to be resolved. The origin has
    // no slash at its end.
    server->m_origin = "http://127.0.0.1:" + std::to_string(port);
    return server;
  }
  // The check matters beyond tidiness: m_pid is -1 until a process runs, and kill with -1 would
  // signal every process this user may signal. The body runs before the members are destroyed, so
  // the signal is sent before the temporary folder goes away; the process's end is not waited for.
  ~PageServer() {
    if (m_pid > 0) kill(m_pid, SIGTERM);
  }
  // `path` has to begin with a slash, since the origin ends with the port number.
  std::string url(const std::string& path) const { return m_origin + path; }

 private:
  // Private, so that start() is the one way to get a server. It is also why start() uses `new`:
  // std::make_unique could not call this constructor.
  PageServer() = default;
  // Holds the port file. As a member it lives from before the process starts until after the
  // destructor's body has signalled it.
  TempDir m_tmp;
  pid_t m_pid = -1;
  std::string m_origin;
};

// The desktop's text scale the pages are seen at: LUMENWICK_UI_PAGES_TEXT_SCALE (1.5 for
// 150 %), through GDK's, as a desktop's text scaling reaches the program.
double text_scale() {
  // The variable is read once, at the first call, and the result kept for the whole run. The
  // browser, the window sizes and the folder of the shots all depend on it, so they cannot
  // disagree halfway.
  static const double scale = [] {
    const char* set = std::getenv("LUMENWICK_UI_PAGES_TEXT_SCALE");
    // atof gives 0 for text that is not a number, and 0 falls out of the range checked next. So
    // "1.5" gives 1.5, while "150", "0.8" and "large" all end as 1.0.
    const double value = set ? std::atof(set) : 1.0;
    return value >= 1.0 && value <= 3.0 ? value : 1.0;
  }();
  return scale;
}

// Where the shots go: beside the binary, in a folder of their own for a larger text.
std::filesystem::path shots_dir() {
  std::filesystem::path dir = LUMENWICK_UI_PAGES_OUT;
  // The scale becomes a whole percentage in the folder's name: 1.5 gives lround(150.0), so
  // "text-150". Shots at different scales therefore do not overwrite each other.
  if (text_scale() != 1.0) dir /= "text-" + std::to_string(std::lround(text_scale() * 100));
  // Creates missing parents too, and a folder that already exists is no error, so each shot can
  // simply ask for the path again.
  std::filesystem::create_directories(dir);
  return dir;
}

// Starts a driver and its browser, or records a failure and returns null. The text scale travels
// by the environment, which child processes inherit, so it has to be set before the start; it
// stays set for a browser started later in the same run.
std::unique_ptr<WebDriver> start_browser() {
  if (text_scale() != 1.0) setenv("GDK_DPI_SCALE", std::to_string(text_scale()).c_str(), 1);
  auto driver = WebDriver::start({.binary = LUMENWICK_PAGE_BROWSER});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  // The result holds the pointer by value and `*driver` names it, so without the move this would
  // be a copy, which a unique_ptr does not allow.
  return std::move(*driver);
}

// Where the page is and what went wrong in it, for failure messages.
std::string page_state(WebDriver& driver) {
  // Asserts nothing itself, because it is called while a failure message is being built: when the
  // script cannot run, the error's text stands in for the state. `errors` is null on a page
  // without the harness, and the markup is cut at 400 characters to keep the message readable.
  auto state = driver.execute(
      "return {url: location.href, errors: window.__harness ? window.__harness.errors : null,"
      "        body: document.body.innerHTML.slice(0, 400)};");
  return state ? state->dump() : state.error().message;
}

// Every image of a harness page must have decoded: an empty or wrong source paints an empty
// box and nothing else notices. decode() waits for an image still loading or decoding (under
// load WebKit can report one complete with no size yet) and fails only for a broken one; a lazy
// image off screen is never asked for, so it is checked only once it has loaded or failed.
void expect_images_loaded(WebDriver& driver) {
  // The script answers an empty list on a page without the harness, such as the blank page between
  // tests. Otherwise it asks each chosen image to decode, maps success to null, sends a rejection
  // on to `settled`, and reports what is not null: the first 200 characters of each broken image's
  // markup. An image taken out of the document while it is being watched counts as fine, since
  // nobody sees it any more.
  auto broken = driver.execute_async(
      "const done = arguments[0];"
      "if (!window.__harness) { done([]); return; }"
      "const onScreen = (i) => {"
      "  const r = i.getBoundingClientRect();"
      "  return r.width > 0 && r.bottom > 0 && r.top < innerHeight;"
      "};"
      "const asked = [...document.images]"
      "  .filter((i) => i.complete || i.loading !== 'lazy' || onScreen(i));"
      // WebKit can also reject decode() for an image that then loads (a page still settling):
      // one is broken only when it still has no size ten seconds later (a loaded machine took
      // more than three).
      "const settled = (i) => new Promise((resolve) => {"
      "  const until = Date.now() + 10000;"
      "  const look = () => {"
      "    if (!i.isConnected || (i.complete && i.naturalWidth > 0)) resolve(null);"
      "    else if (Date.now() > until) resolve(i.outerHTML.slice(0, 200));"
      "    else setTimeout(look, 50);"
      "  };"
      "  look();"
      "});"
      "Promise.all(asked.map((i) => i.decode().then(() => null, () => settled(i))))"
      "  .then((found) => done(found.filter((f) => f !== null)));");
  // A page that navigates away by itself meanwhile leaves nothing to check.
  if (!broken && broken.error().message.find("unload") != std::string::npos) return;
  // A fatal assertion in a helper returns from the helper only. The test that called it goes on,
  // though it is already marked as failed.
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_EQ(*broken, json::array()) << "images that did not load\n" << page_state(driver);
}

// A size in whole pixels. Which pixels depends on the use: the constants and fit_viewport's
// argument are device pixels, while the size that fit_viewport computes from them is in CSS
// pixels.
struct Viewport {
  int width, height;
};
// Pages are seen at the smallest size they meet: the main window opens at 1000 × 700, the
// quick-access popup is 320 × 380 and cannot be resized; the shell grows the popup's window with
// the text scale, so its page keeps 320 × 380 CSS pixels.
constexpr Viewport kMainViewport{1000, 700};
// The popup grows with the text, so the scale cancels out in fit_viewport: at 1.5 this gives 480 ×
// 570 device pixels, and dividing by 1.5 there brings back 320 × 380 CSS pixels. The main window
// does not grow and loses CSS pixels instead.
Viewport popup_viewport() {
  return {static_cast<int>(std::lround(320 * text_scale())),
          static_cast<int>(std::lround(380 * text_scale()))};
}

// Sizes the browser's window so that its page gets `device` pixels, whatever the window's frame
// takes. The window is measured in device pixels, the page in CSS pixels: a larger text enlarges
// the CSS pixel, and the page then gets fewer of them (one off for the rounding).
void fit_viewport(WebDriver& driver, Viewport device) {
  // At a scale of 1.5 the main window's 1000 × 700 device pixels become 667 × 467 CSS pixels,
  // rounded from 666.67 and 466.67. With no scaling nothing is rounded, so no slack is given and
  // the page must match to the pixel.
  const double scale = text_scale();
  const Viewport want{static_cast<int>(std::lround(device.width / scale)),
                      static_cast<int>(std::lround(device.height / scale))};
  const int slack = scale == 1.0 ? 0 : 1;
  // The order of the four numbers is relied on twice below: `fits` reads places 0 and 1, the
  // page's own size, and the resize reads places 2 and 3, the window's.
  const std::string measure = "return [innerWidth, innerHeight, outerWidth, outerHeight];";
  const auto fits = [&](const json& sizes) {
    return std::abs(sizes[0].get<int>() - want.width) <= slack &&
           std::abs(sizes[1].get<int>() - want.height) <= slack;
  };
  // Each round measures, returns if the size is right, and otherwise corrects the window by the
  // difference. Measuring again, rather than computing once, covers a window manager that changes
  // the requested size or a frame whose size is not known beforehand. A page that already fits
  // costs one measurement and no resize.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto sizes = driver.execute(measure);
    ASSERT_TRUE(sizes) << sizes.error().message;
    if (fits(*sizes)) return;
    const int inner_w = (*sizes)[0], inner_h = (*sizes)[1];
    const int outer_w = (*sizes)[2], outer_h = (*sizes)[3];
    // The outer size is corrected by what the page lacks, turned from CSS into device pixels. With
    // 667 wanted, 647 present and a scale of 1.5, the window grows by 20 × 1.5 = 30. The frame's
    // own thickness never has to be known, since it is part of the outer size already.
    ASSERT_TRUE(driver.set_window_size(
        outer_w + static_cast<int>(std::lround((want.width - inner_w) * scale)),
        outer_h + static_cast<int>(std::lround((want.height - inner_h) * scale))));
    // A size the window refused shows in the next round's measure.
    (void)driver.wait_for("return Math.abs(innerHeight - " + std::to_string(want.height) +
                              ") <= " + std::to_string(slack) + " || null;",
                          2s);
  }
  // The loop checks at the start of a round, so the result of the third resize has not been looked
  // at yet. This last measurement judges it and puts the real numbers in the message.
  auto sizes = driver.execute(measure);
  ASSERT_TRUE(sizes) << sizes.error().message;
  EXPECT_TRUE(fits(*sizes)) << "the page did not get " << want.width << "x" << want.height << ": "
                            << sizes->dump();
}

// Opens a path and waits until the application has mounted into it; the page it leaves is
// checked for broken images first.
void open(WebDriver& driver, const PageServer& server, const std::string& path) {
  // Has to come before the navigation, which would discard the page along with its images. On the
  // blank page that TearDown leaves, the check ends at once.
  expect_images_loaded(driver);
  ASSERT_TRUE(driver.navigate(server.url(path)));
  // Loading alone is not enough: the document can be complete before the application has drawn
  // anything. The wait therefore also asks for the harness object and for at least one element in
  // the body. What a particular view shows is left for the tests to wait for.
  auto ready = driver.wait_for(
      "return document.readyState === 'complete' && !!window.__harness && "
      "document.body.children.length > 0;",
      30s);
  ASSERT_TRUE(ready && *ready == true) << (ready ? ready->dump() : ready.error().message);
  // Done at each opening, because the tests share one window and the page before may have had the
  // other size. The prefix test also covers a popup path with a query or a hash.
  fit_viewport(driver, path.starts_with("/quick-access") ? popup_viewport() : kMainViewport);
}

// Runs a script that is expected to work. A failure is recorded but does not stop the test: the
// caller gets a null value, which then also fails a comparison with anything but null. A script
// that returns nothing gives null as well, so callers run it for its effect and ignore the value.
json run(WebDriver& driver, const std::string& script, json args = json::array()) {
  auto value = driver.execute(script, std::move(args));
  EXPECT_TRUE(value) << value.error().message;
  return value ? *value : json();
}

// Waits past the body's 0.3 s colour fade, then two frames, so the next paint is final.
void settle(WebDriver& driver) {
  // The 400 ms exceed the 300 ms fade with some room. A frame callback runs before its frame is
  // painted, so one would be too early; the second callback comes after the first frame has been
  // through.
  auto settled = driver.execute_async(
      "const done = arguments[0];"
      "setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), "
      "400);");
  ASSERT_TRUE(settled) << settled.error().message;
}

// The accessibility check of every shot.
void expect_no_axe_violations(WebDriver& driver, const std::string& shot) {
  test::expect_no_axe_violations(driver, LUMENWICK_AXE_SCRIPT, shot);
}

// The page's visible part as PNG bytes. The driver's shot waits for the next frame, and a view
// that paints in software, as the program's do, presents one only for a change: while the shot
// is taken, a box that paints nothing moves at every frame.
util::Result<std::string> screenshot(WebDriver& driver) {
  // The box is found again by its id, so repeated shots of one page share a single element. It has
  // a size but no background, is hidden from assistive technology and takes no pointer input, so
  // it changes neither the picture nor the accessibility check. Moving it between 0 and 1 px gives
  // the view a change to present at each frame.
  LW_TRY(driver.execute(
      "let n = document.getElementById('harness-repaint');"
      "if (!n) {"
      "  n = document.createElement('div');"
      "  n.id = 'harness-repaint';"
      "  n.setAttribute('aria-hidden', 'true');"
      "  n.style.cssText = 'position:fixed;top:0;width:1px;height:1px;pointer-events:none;';"
      "  document.documentElement.appendChild(n);"
      "}"
      "window.__harnessRepaint = true;"
      "const step = () => {"
      "  if (!window.__harnessRepaint) return;"
      "  n.style.left = n.style.left === '0px' ? '1px' : '0px';"
      "  requestAnimationFrame(step);"
      "};"
      "step();"));
  // Kept in a variable rather than returned directly: the movement has to be stopped afterwards
  // whether or not the shot succeeded, or it would go on repainting for the rest of the page's
  // life.
  auto shot = driver.screenshot();
  (void)driver.execute("window.__harnessRepaint = false;");
  return shot;
}

// One colour in 8-bit channels, each from 0 to 255, both for the values wanted and for those read
// from a shot.
struct Rgb {
  int r, g, b;
};

// Takes exactly the form "#RRGGBB" and gives nothing for another length or first character.
// "#FFF8F0" is read as the number 0xFFF8F0; shifting by 16, 8 and 0 bits and masking gives 255,
// 248 and 240.
std::optional<Rgb> parse_hex(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  const auto v = std::stoi(hex.substr(1), nullptr, 16);
  return Rgb{(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
}

// The colour of one pixel of a PNG, or nothing when it cannot be decoded.
class Png {
 public:
  // Feeds the whole file to a loader in one go. Closing the loader is what tells it that no more
  // bytes come, and it reports a truncated file, so the picture is asked for after a successful
  // close only. On failure the object exists without a picture, which valid() tells.
  explicit Png(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the picture it hands out. Taking a reference of our own before the loader
      // is released keeps the pixels alive for as long as this object.
      m_pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (m_pixbuf) g_object_ref(m_pixbuf);
    }
    g_object_unref(loader);
  }
  ~Png() {
    if (m_pixbuf) g_object_unref(m_pixbuf);
  }
  // Copying is forbidden because a copy would hold the same pointer without a reference of its
  // own, and both destructors would then give one back.
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool valid() const { return m_pixbuf != nullptr; }
  // Zero when nothing was decoded. The swatch test divides this width by the viewport's to learn
  // how many of the shot's pixels one CSS pixel takes.
  int width() const { return m_pixbuf ? gdk_pixbuf_get_width(m_pixbuf) : 0; }
  // Gives nothing for a point outside the picture as well as for a picture that was not decoded,
  // so a swatch that landed off the shot is an ordinary failure instead of a read outside the
  // buffer.
  std::optional<Rgb> at(int x, int y) const {
    if (!m_pixbuf || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(m_pixbuf) ||
        y >= gdk_pixbuf_get_height(m_pixbuf))
      return std::nullopt;
    // Rows are stepped by the row stride, which can be larger than width times channels because
    // rows may be padded. A PNG has three channels or, with alpha, four. With a stride of 4000 and
    // four channels, the pixel (10, 2) starts at 2 × 4000 + 10 × 4 = 8040.
    const guchar* p = gdk_pixbuf_get_pixels(m_pixbuf) + y * gdk_pixbuf_get_rowstride(m_pixbuf) +
                      x * gdk_pixbuf_get_n_channels(m_pixbuf);
    return Rgb{p[0], p[1], p[2]};
  }

 private:
  // A reference owned by this object, or null when the bytes were not a readable PNG.
  GdkPixbuf* m_pixbuf = nullptr;
};

// The fixture that the page tests share. One server and one browser serve the whole suite, since
// starting them takes long, so what a test leaves in the page's storage is still there for the
// next one. Tests that need a certain state set it themselves, and those that choose a scenario
// drop it again when they end.
class UiPages : public testing::Test {
 protected:
  // The browser is started only once there is a server for it. Either start records its own
  // failure, and the null pointer it leaves makes SetUp skip the tests.
  static void SetUpTestSuite() {
    s_server = PageServer::start();
    if (s_server) s_driver = start_browser();
  }
  static void TearDownTestSuite() {
    // The browser ends first, so that it is not left with a page whose server has gone.
    s_driver.reset();
    s_server.reset();
  }
  void SetUp() override {
    // Skipping keeps one failed start from being repeated as a failure of each test; the cause
    // stays visible where it was first reported.
    if (!s_server || !s_driver) GTEST_SKIP() << "the harness did not start (see the first test)";
  }
  // The last page a test rendered; then a blank page, so the next test's first open does not
  // report this test's page again.
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test or the test stopped at a fatal
    // assertion, so the browser may not exist here.
    if (!s_driver) return;
    expect_images_loaded(*s_driver);
    EXPECT_TRUE(s_driver->navigate("about:blank"));
  }

  static inline std::unique_ptr<PageServer> s_server;
  static inline std::unique_ptr<WebDriver> s_driver;
};

// A custom property's name and the colour it should paint in the light and the dark theme, written
// as "#RRGGBB" because parse_hex reads nothing else.
struct Swatch {
  const char* token;
  const char* light;
  const char* dark;
};

// The opaque colour tokens, as painted in each theme.
constexpr Swatch kSwatches[] = {
    {"--bg-base", "#FFF8F0", "#17130D"},      {"--bg-surface", "#FFFFFF", "#211C15"},
    {"--bg-inset", "#F5EDE4", "#100D09"},     {"--bg-elevated", "#FFFFFF", "#2B251D"},
    {"--color-mint", "#98D8C8", "#86D0BF"},   {"--color-mint-dark", "#7ECFBF", "#73C5B3"},
    {"--color-pink", "#F7CAC9", "#E9B8B6"},   {"--color-pink-dark", "#E8B4B3", "#DBAAA8"},
    {"--color-lilac", "#B8A9C9", "#B6A8D0"},  {"--color-lilac-dark", "#A798B8", "#A294C2"},
    {"--color-peach", "#FFDAB9", "#F2CBA6"},  {"--color-peach-dark", "#F0C9A8", "#E6BD96"},
    {"--color-butter", "#FFF3B0", "#ECDFA0"}, {"--color-butter-dark", "#E8DC9F", "#DDD091"},
    {"--text-primary", "#3D3D3D", "#ECE6DC"}, {"--text-secondary", "#555555", "#B5ADA0"},
    {"--text-muted", "#666666", "#A39A8F"},   {"--mint-ink", "#2D4A44", "#2D4A44"},
    {"--pink-ink", "#5A3D3C", "#5A3D3C"},     {"--lilac-ink", "#2F2940", "#2F2940"},
    {"--peach-ink", "#5A4433", "#5A4433"},    {"--butter-ink", "#5A4E1A", "#5A4E1A"},
    {"--w-teal", "#0F766E", "#14B8A6"},       {"--w-teal-500", "#14B8A6", "#14B8A6"},
    {"--info-blue", "#E6F2FB", "#1E2D3D"},    {"--info-ink", "#1F3D55", "#B6CFE3"},
    {"--focus-ring", "#246B59", "#98D8C8"},
};

TEST_F(UiPages, TokenSwatchesPaintTheirColoursInBothThemes) {
  auto& driver = *s_driver;
  // Any page with the application's style sheet would do for the squares; this one also loads the
  // settings, whose theme the wait below lets pass.
  open(driver, *s_server, "/today");
  // The theme store applies the settings' theme once they load (dark at night in "auto"): let it
  // finish first, or it repaints over the class this test sets.
  auto loaded = driver.wait_for(
      "return window.__harness.bridge.callsOf('get_settings').length > 0 || null;", 30s);
  ASSERT_TRUE(loaded) << loaded.error().message;
  settle(driver);
  json tokens = json::array();
  // The names go to the page in the table's order and the squares are made in the same order, so
  // centre number i belongs to row i of the table.
  for (const auto& swatch : kSwatches) tokens.push_back(swatch.token);
  // One 30 px square a token, above everything, in rows at the top left of the viewport; their
  // centres in CSS pixels, with the viewport's width to map them onto the shot's pixels.
  const json placed = run(driver,
                          "const tokens = arguments[0];"
                          "const box = document.createElement('div');"
                          "box.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;"
                          "display:grid;grid-template-columns:repeat(8,30px);gap:4px;';"
                          "for (const t of tokens) {"
                          "  const s = document.createElement('div');"
                          "  s.style.cssText = `width:30px;height:30px;background:var(${t})`;"
                          "  box.appendChild(s);"
                          "}"
                          "document.body.appendChild(box);"
                          "return {width: innerWidth, centres: [...box.children].map((s) => {"
                          "  const r = s.getBoundingClientRect();"
                          "  return [r.left + r.width / 2, r.top + r.height / 2];"
                          "})};",
                          json::array({tokens}));
  const json& centres = placed["centres"];
  // Fatal, because the loop below indexes the centres by the table's size.
  ASSERT_EQ(centres.size(), std::size(kSwatches));

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // With its second argument toggle() sets the class instead of flipping it, so the result does
    // not depend on the theme the page had before.
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    settle(driver);
    // One shot holds all the squares, so a theme costs a single capture and each colour is then
    // read from the decoded pixels.
    auto shot = screenshot(driver);
    ASSERT_TRUE(shot) << shot.error().message;
    // Written before the colours are compared, so that a failing run leaves the picture it was
    // judged by.
    std::ofstream(shots_dir() / (dark ? "swatches-dark.png" : "swatches-light.png"),
                  std::ios::binary)
        << *shot;
    Png png(*shot);
    ASSERT_TRUE(png.valid());
    // A larger text makes a CSS pixel several of the shot's.
    const double scale = png.width() / placed["width"].get<double>();
    // Each row reads one pixel at the middle of its square, far from the edges, where neighbouring
    // colours could blend. At a scale of 2 the second square, whose centre is at 30 + 4 + 15 = 49
    // CSS pixels, is read at pixel 98.
    for (std::size_t i = 0; i < std::size(kSwatches); ++i) {
      const auto& swatch = kSwatches[i];
      const auto want = parse_hex(dark ? swatch.dark : swatch.light);
      const auto got = png.at(static_cast<int>(std::lround(centres[i][0].get<double>() * scale)),
                              static_cast<int>(std::lround(centres[i][1].get<double>() * scale)));
      // Fatal, since the comparisons below read through both optionals: a malformed colour in the
      // table or a centre outside the shot ends the test here with the token's name.
      ASSERT_TRUE(want && got) << swatch.token;
      // One step of difference a channel is allowed, for rounding on the way from the style sheet
      // to the PNG. EXPECT lets a single run list all the tokens that are off.
      EXPECT_LE(std::abs(got->r - want->r), 1) << swatch.token;
      EXPECT_LE(std::abs(got->g - want->g), 1) << swatch.token;
      EXPECT_LE(std::abs(got->b - want->b), 1) << swatch.token;
    }
  }
  // Takes the class off again, so the page is not left dark for what follows on it.
  run(driver, "document.documentElement.classList.remove('dark');");
}

TEST_F(UiPages, RadiusUtilitiesKeepTheirOwnScale) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  // The computed radius is read from an element that carries the class, because that shows which
  // rule wins in the finished style sheet. The element has to be in the document for its style to
  // be computed, and it is removed as soon as the value has been read.
  const json radii = run(driver,
                         "return ['rounded', 'rounded-md', 'rounded-lg', 'rounded-xl'].map((c) => {"
                         "  const e = document.createElement('div');"
                         "  e.className = c;"
                         "  document.body.appendChild(e);"
                         "  const r = getComputedStyle(e).borderTopLeftRadius;"
                         "  e.remove();"
                         "  return r;"
                         "});");
  // The names keep their own scale in order: the plain class is the smallest at 4 px, and each
  // larger name must stay distinct from the one before it.
  EXPECT_EQ(radii, json::array({"4px", "6px", "8px", "12px"}));
}

TEST_F(UiPages, QuickAccessFrameAndNotFoundPage) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/quick-access");
  // Measures the frame as laid out in the engine, together with the label the bridge gave this
  // window and the theme in force. The null for a missing element keeps the wait going until the
  // popup has been drawn.
  auto frame = driver.wait_for(
      "const e = document.querySelector('.popup-container');"
      "if (!e) return null;"
      "const r = e.getBoundingClientRect(), s = getComputedStyle(e);"
      "return {w: r.width, h: r.height, radius: s.borderTopLeftRadius, bg: s.backgroundColor,"
      "        label: window.__LUMENWICK_IPC__.label,"
      "        dark: document.documentElement.classList.contains('dark')};");
  ASSERT_TRUE(frame) << frame.error().message;
  // The theme is "auto" until settings say otherwise: dark at night, light by day.
  const bool dark = (*frame)["dark"] == true;
  // The expected background is the surface colour of whichever theme the page reports: "#211C15"
  // of the swatch table is rgb(33, 28, 21), and "#FFFFFF" is rgb(255, 255, 255). Comparing one
  // object shows all the values together when any of them is wrong.
  EXPECT_EQ(*frame, (json{{"w", 320},
                          {"h", 380},
                          {"radius", "8px"},
                          {"bg", dark ? "rgb(33, 28, 21)" : "rgb(255, 255, 255)"},
                          {"label", "quick-access"},
                          {"dark", dark}}))
      << page_state(driver);

  // A path without a page must still mount the application and show its message in the main
  // content, since open() waits for a mounted body.
  open(driver, *s_server, "/nope");
  auto page = driver.wait_for(
      "const h = document.querySelector('#main-content h1'),"
      "      p = document.querySelector('#main-content p');"
      "return h && p ? [h.textContent.trim(), p.textContent.trim()] : null;");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(*page, json::array({"404", "Not Found"})) << page_state(driver);
}

TEST_F(UiPages, RedirectReplacesItsHistoryEntry) {
  auto& driver = *s_driver;
  // Gives the history an entry to go back to before the redirecting address is opened.
  open(driver, *s_server, "/settings");
  open(driver, *s_server, "/?tab=upcoming");
  // The application moves on by itself after loading, so the address is polled. `false` makes the
  // wait try again, and a redirect that never comes ends in an error rather than in a false value.
  auto moved = driver.wait_for("return location.pathname === '/this-week';");
  ASSERT_TRUE(moved && *moved == true) << page_state(driver);
  // If the redirect had added an entry instead of replacing its own, going back would reach the
  // old address, which would redirect again, and the settings path would not be seen.
  run(driver, "history.back();");
  auto back = driver.wait_for("return location.pathname === '/settings';");
  EXPECT_TRUE(back && *back == true) << page_state(driver);
}

TEST_F(UiPages, FocusStaysInAOneButtonDialogAndReturnsToItsOpener) {
  auto& driver = *s_driver;
  // The popup: the main window's frame would bring the set-up wizard with its own trap.
  open(driver, *s_server, "/quick-access");
  // The popup's page has buttons of its own: once it has mounted, nothing moves the focus.
  auto mounted = driver.wait_for(
      "return !!document.querySelector('[data-view=\"quick-access\"]') || null;", 30s);
  ASSERT_TRUE(mounted && *mounted == true) << page_state(driver);
  // Lets the popup finish its first drawing, so that nothing it does while starting takes the
  // focus away from the elements added below.
  settle(driver);
  // The first key input gives the view the keyboard focus, which resets the page's focused
  // element: do that before the page focuses anything.
  ASSERT_TRUE(driver.press_keys({kShift}));
  // The opener is focused before the trap is made, because that is the element the focus must
  // return to at the end. The trap and the dialog are kept on `window` so that a later script can
  // reach them: each script is a function of its own, and its local names are gone when it
  // returns.
  run(driver,
      "const opener = document.createElement('button');"
      "opener.id = 'opener'; opener.textContent = 'Open';"
      "document.body.appendChild(opener);"
      "opener.focus();"
      "const dialog = document.createElement('div');"
      "dialog.setAttribute('role', 'dialog');"
      "dialog.innerHTML = '<button id=\"only\">OK</button>';"
      "document.body.appendChild(dialog);"
      "window.__trap = window.__harness.focusTrap(dialog);"
      "window.__dialog = dialog;");
  // Creating the trap has to move the focus into the dialog without a key being pressed. The wait
  // allows for a trap that does so a moment later.
  auto first = driver.wait_for("return document.activeElement.id === 'only';");
  ASSERT_TRUE(first && *first == true)
      << run(driver, "return document.activeElement.outerHTML.slice(0, 300);") << "\n"
      << page_state(driver);

  // With a single button the first and the last stop are the same element, so both directions are
  // tried: Tab from the last stop and Shift+Tab from the first must each come back to it.
  ASSERT_TRUE(driver.press_keys({kTab}));
  EXPECT_EQ(run(driver, "return document.activeElement.id;"), "only");
  ASSERT_TRUE(driver.press_keys({kTab}, kShift));
  EXPECT_EQ(run(driver, "return document.activeElement.id;"), "only");

  // The trap is ended while its dialog is still in the document, then the dialog is removed. What
  // is checked next is that ending it gave the focus back to the element that had it before.
  run(driver, "window.__trap.destroy(); window.__dialog.remove();");
  EXPECT_EQ(run(driver, "return document.activeElement.id;"), "opener");
}

TEST_F(UiPages, SettingsPageShowsItsCardsInOrderInBothThemes) {
  auto& driver = *s_driver;
  // The page's storage belongs to its origin, so a page of the server has to be open before the
  // flag can be written. Opening the settings afterwards starts the application anew, with the
  // set-up wizard already marked as done.
  open(driver, *s_server, "/today");
  run(driver, "localStorage.setItem('lumenwick-onboarding-complete', 'true');");
  open(driver, *s_server, "/settings");
  // The order counts: the page's cards are listed in document order and compared with this list
  // place by place.
  const json want = json::array({"account", "security", "gamification", "mood", "medication",
                                 "thought-trap", "history", "calendar", "task-scheduling",
                                 "reminders", "display", "timer-safety", "support"});
  // Waits for the full number of cards, because they need not all be there at once. A card too
  // many or too few therefore shows as a timeout naming the last value, and a wrong order as a
  // difference in the comparison below.
  auto cards = driver.wait_for(
      "const c = [...document.querySelectorAll('[data-card]')].map((e) => e.dataset.card);"
      "return c.length === 13 ? c : null;",
      30s);
  ASSERT_TRUE(cards) << cards.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*cards, want);
  // The shots show the card icons decoded.
  expect_images_loaded(driver);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    // The order of these steps matters: the theme is switched, its fade is waited out, the shot is
    // taken, and the same state of the page is then given to the accessibility check, whose
    // contrast results depend on the colours.
    settle(driver);
    auto shot = screenshot(driver);
    ASSERT_TRUE(shot) << shot.error().message;
    std::ofstream(shots_dir() / (dark ? "settings-dark.png" : "settings-light.png"),
                  std::ios::binary)
        << *shot;
    expect_no_axe_violations(driver, dark ? "settings (dark)" : "settings (light)");
  }
  run(driver, "document.documentElement.classList.remove('dark');");
}

TEST_F(UiPages, SettingsHashBringsTheMedicationCardIntoViewOnAColdStart) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  run(driver, "localStorage.setItem('lumenwick-onboarding-complete', 'true');");
  // The address with its hash is opened from another page, so the application starts with the hash
  // already there and has to scroll once the card exists, instead of reacting to a click.
  open(driver, *s_server, "/settings#medication-settings");
  // The card's top edge has to lie inside the window. Its bottom may reach beyond it, because a
  // card can be taller than the window. Until the card is there and in view the script answers
  // null, so a late scroll is given its time.
  auto inside = driver.wait_for(
      "const e = document.getElementById('medication-settings');"
      "if (!e) return null;"
      "const top = e.getBoundingClientRect().top;"
      "return top >= 0 && top < innerHeight ? true : null;",
      30s);
  ASSERT_TRUE(inside && *inside == true)
      << run(driver,
             "const e = document.getElementById('medication-settings');"
             "return e ? e.getBoundingClientRect().top : 'absent';")
      << "\n"
      << page_state(driver);
}

TEST_F(UiPages, SignedInStartShowsTheMainFrameUntilSignInIsLost) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  run(driver, "localStorage.setItem('lumenwick-onboarding-complete', 'true');");
  // The same address is opened a second time because the first page had started without the flag;
  // the new start reads it.
  open(driver, *s_server, "/today");
  // Asks for the sidebar and for a text of the frame, not just for the frame's element, so that
  // the shots below do not show a half-built page.
  auto frame = driver.wait_for(
      "const f = document.querySelector('[data-view=\"main-frame\"]');"
      "return f && f.querySelector('aside.sidebar') && f.textContent.includes('Add a task');",
      30s);
  ASSERT_TRUE(frame && *frame == true) << page_state(driver);
  expect_images_loaded(driver);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    settle(driver);
    auto shot = screenshot(driver);
    ASSERT_TRUE(shot) << shot.error().message;
    std::ofstream(shots_dir() / (dark ? "main-frame-dark.png" : "main-frame-light.png"),
                  std::ios::binary)
        << *shot;
    expect_no_axe_violations(driver, dark ? "main-frame (dark)" : "main-frame (light)");
  }
  run(driver, "document.documentElement.classList.remove('dark');");

  // Stands in for the loss of the sign-in while the page is open: the event is sent to the window
  // just as the application would hear it, without a reload.
  run(driver, "window.dispatchEvent(new Event('auth-invalidated'));");
  // Both halves are needed: the sign-in view must have come and the main frame must have gone.
  // Checking the first alone would pass with the two shown together.
  auto signed_out = driver.wait_for(
      "return !!document.querySelector('[data-view=\"sign-in\"]') && "
      "!document.querySelector('[data-view=\"main-frame\"]');");
  EXPECT_TRUE(signed_out && *signed_out == true) << page_state(driver);
}

// A page change is told once, politely, by the page's own title: the document's title stays, and
// no other live region speaks up beside it.
TEST_F(UiPages, APageChangeIsAnnouncedOnceByItsTitle) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  run(driver, "localStorage.setItem('lumenwick-onboarding-complete', 'true');");
  open(driver, *s_server, "/today");
  // Every live region assistive technology hears (one in the tree, with words in it).
  const std::string spoken =
      "return [...document.querySelectorAll('[aria-live], [role=status], [role=alert]')]"
      "  .filter((e) => e.getAttribute('aria-live') !== 'off' && e.getClientRects().length > 0"
      "          && e.textContent.trim() !== '')"
      "  .map((e) => [e.getAttribute('aria-live') || e.getAttribute('role'),"
      "               e.textContent.trim()]);";
  // One page change: which sidebar button to click and the title that must then be announced.
  struct Step {
    const char* button;  // the sidebar's button, by its accessible name's start
    const char* title;
  };
  // The test begins on the today page, so each step leads to a page other than the current one,
  // and the last step returns to where it began.
  for (const Step& step : {Step{"Open settings", "Settings"}, Step{"This week", "This week"},
                           Step{"Today", "Today"}}) {
    SCOPED_TRACE(step.title);
    // Place 0 is the start of the button's name and place 1 the sentence expected. The scripts
    // below take the place they need by destructuring.
    const json names = json::array({step.button, std::string("Now viewing ") + step.title});
    // wait_for passes no arguments to its script, so the names are written into it as JSON, which
    // is also a valid JavaScript array and takes care of the quoting. The button is looked for by
    // the start of its name, so one with more text behind it still matches. The click happens
    // inside the wait, on the round that first finds the button.
    auto clicked = driver.wait_for(
        "const [name] = " + names.dump() +
            ";"
            "const b = [...document.querySelectorAll('aside.sidebar button')].find((b) =>"
            "  (b.getAttribute('aria-label') || b.textContent).trim().startsWith(name));"
            "if (!b) return null;"
            "b.click(); return true;",
        30s);
    ASSERT_TRUE(clicked) << clicked.error().message << "\n" << page_state(driver);
    // Waits for the sentence in the hidden status region first, so that the reading after it does
    // not come before the announcement.
    auto told = driver.wait_for("const [, said] = " + names.dump() +
                                ";"
                                "const r = document.querySelector('[role=status].sr-only');"
                                "return r && r.textContent.trim() === said || null;");
    ASSERT_TRUE(told) << told.error().message;
    settle(driver);
    // Reads all live regions after things have settled, so that a second region that speaks up a
    // little later is caught too.
    const json said = run(driver, spoken);
    // Comparing the whole list checks several things at once: one region and no other holds words,
    // it is polite and not assertive, and its words are the new page's title.
    EXPECT_EQ(said, json::array({json::array({"polite", names[1]})})) << said.dump();
    EXPECT_EQ(run(driver, "return document.title;"), "Lumenwick");
  }
}

// Opens a path with a harness scenario in place; the next open without one is "fresh" again.
void open_scenario(WebDriver& driver, const PageServer& server, const std::string& scenario,
                   const std::string& path) {
  // Two openings are needed. The first gives a page of the right origin, from which the storage
  // can be written; the second starts the application with the scenario in place. The wizard is
  // marked as done as well, so it does not cover the page under test.
  open(driver, server, "/today");
  run(driver,
      "localStorage.setItem('lumenwick-onboarding-complete', 'true');"
      "localStorage.setItem('lumenwick-harness:scenario', arguments[0]);",
      json::array({scenario}));
  open(driver, server, path);
}

// Puts the "fresh" scenario back however the test ends, so the tests after it meet it.
class ForgetScenario {
 public:
  // Meant to be declared before open_scenario is called: the scenario is then dropped even when a
  // fatal assertion ends the test early. A local object is destroyed before TearDown opens the
  // blank page, so the page that can reach the storage is still loaded.
  explicit ForgetScenario(WebDriver& driver) : m_driver(driver) {}
  ~ForgetScenario() {
    // Nothing to report from a destructor: a failure here shows in the next test's page.
    (void)m_driver.execute("localStorage.removeItem('lumenwick-harness:scenario');", json::array());
  }
  // A copy would drop the scenario a second time, possibly while a later page still needs it.
  ForgetScenario(const ForgetScenario&) = delete;
  ForgetScenario& operator=(const ForgetScenario&) = delete;

 private:
  // Borrowed, not owned. The fixture's browser outlives each test, and with it this object.
  WebDriver& m_driver;
};

// The top-left `width` × `height` of a PNG, as PNG; the bytes unchanged when they are smaller
// or not an image.
std::string crop_png(const std::string& bytes, int width, int height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // Starts as the bytes given, so each way out that does not produce a smaller picture returns the
  // input unchanged.
  std::string out = bytes;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* whole = gdk_pixbuf_loader_get_pixbuf(loader);
    // Equal sizes are cropped too, which gives the same picture encoded again. A picture smaller
    // in either direction is left alone, because the part asked for would reach outside it.
    if (whole && gdk_pixbuf_get_width(whole) >= width && gdk_pixbuf_get_height(whole) >= height) {
      // The part shares the pixels of the whole and copies none. The whole belongs to the loader,
      // which is released further down, after the part has been encoded.
      GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(whole, 0, 0, width, height);
      gchar* buffer = nullptr;
      gsize size = 0;
      // The encoder allocates the buffer, and the caller has to free it. Its bytes are copied with
      // their explicit length, since a PNG contains zero bytes. The first null leaves errors
      // unreported, the second ends the list of options.
      if (gdk_pixbuf_save_to_buffer(part, &buffer, &size, "png", nullptr, nullptr)) {
        out.assign(buffer, size);
        g_free(buffer);
      }
      g_object_unref(part);
    }
  }
  g_object_unref(loader);
  return out;
}

// Keeps a light and a dark shot of the page as it is, named after `name`, and checks each with
// axe; the popup's shots hold its frame only.
void shoot_both_themes(WebDriver& driver, const std::string& name) {
  // Asked of the page itself rather than passed in, so callers need not know about the cropping.
  // The answer is compared with true because a failed script gives null, which then counts as "not
  // the popup".
  const bool popup = run(driver, "return location.pathname.startsWith('/quick-access');") == true;
  // Light comes first. For each theme the class is set, the page settles, the images are checked,
  // and then the shot, the overflow check and the accessibility check all look at the same state.
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    settle(driver);
    // A shot taken while an icon still decodes shows an empty box where the icon belongs.
    expect_images_loaded(driver);
    auto shot = screenshot(driver);
    // Ends the helper when the shot fails, because the lines below read the bytes. The failure is
    // recorded, and the test goes on after the call.
    ASSERT_TRUE(shot) << shot.error().message;
    // The browser's window can show more than the popup would, so the picture is cut to the
    // popup's size in device pixels: 320 × 380, or 480 × 570 at a scale of 1.5.
    if (popup) *shot = crop_png(*shot, popup_viewport().width, popup_viewport().height);
    // Nothing may need a sideways scroll, whatever the text scale.
    auto overflow =
        run(driver,
            "const e = document.scrollingElement;"
            "return e.scrollWidth > e.clientWidth ? [e.scrollWidth, e.clientWidth] : null;");
    EXPECT_TRUE(overflow.is_null()) << name << " scrolls sideways: " << overflow.dump();
    // Written before the accessibility check, so the picture of a page that fails it is there to
    // look at. Two calls with the same name in one run overwrite each other, which is why the
    // names differ between the states of a view.
    std::ofstream(shots_dir() / (name + (dark ? "-dark.png" : "-light.png")), std::ios::binary)
        << *shot;
    expect_no_axe_violations(driver, name + (dark ? " (dark)" : " (light)"));
  }
  // Callers can rely on the light theme again after the call and go on working with the page.
  run(driver, "document.documentElement.classList.remove('dark');");
}

// Waits for the dialog of that label and keeps a light and a dark shot of it.
void shoot_dialog(WebDriver& driver, const std::string& label, const std::string& name) {
  // The label is put into the selector as it is, so it must not contain quotes. It has to match
  // the dialog's aria-label exactly; a dialog named through aria-labelledby is not found this way
  // and is waited for by its test instead.
  auto shown = driver.wait_for("return !!document.querySelector('[role=\"dialog\"][aria-label=\"" +
                               label + "\"]') || null;");
  ASSERT_TRUE(shown && *shown == true) << label << "\n" << page_state(driver);
  shoot_both_themes(driver, name);
}

// Clicks the first button in document order whose aria-label or trimmed text equals the label,
// capitals included. It does not wait: when there is no such button the script throws, which run()
// records as a failure. Callers therefore wait for the view before they click.
void click_button(WebDriver& driver, const std::string& label) {
  run(driver,
      "const b = [...document.querySelectorAll('button')].find((b) => "
      "  b.getAttribute('aria-label') === arguments[0] || b.textContent.trim() === arguments[0]);"
      "b.click();",
      json::array({label}));
}

constexpr const char* kEscape = "\xEE\x80\x8C";  // U+E00C

TEST_F(UiPages, SignedOutStartShowsTheSignInScreenInBothThemes) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  // Written without the wizard's flag, unlike open_scenario: this test is about the screen that
  // comes before the main frame.
  run(driver, "localStorage.setItem('lumenwick-harness:scenario', 'signed-out');");
  // The later tests meet the default back end even when this one fails half-way.
  struct Restore {
    WebDriver& driver;
    // Runs at the end of the test and at a fatal assertion alike. It also takes the dark class
    // off, in case the test stopped between the two themes.
    ~Restore() {
      (void)driver.execute(  // a page that cannot run it has no scenario to drop either
          "localStorage.removeItem('lumenwick-harness:scenario');"
          "document.documentElement.classList.remove('dark');",
          json::array());
    }
  } restore{driver};
  open(driver, *s_server, "/today");
  // Waits for the last of the expected buttons and then hands back the view's whole text, so the
  // checks below all read one state of the screen.
  auto screen = driver.wait_for(
      "const v = document.querySelector('[data-view=\"sign-in\"]');"
      "return v && v.textContent.includes('Continue with Apple') ? v.textContent : null;",
      30s);
  ASSERT_TRUE(screen) << screen.error().message << "\n" << page_state(driver);
  for (const char* text : {"Lumenwick", "ADHD-focused productivity, built for your brain.",
                           "Continue with Google", "Continue with Apple"})
    EXPECT_NE(screen->get<std::string>().find(text), std::string::npos) << text;
  shoot_both_themes(driver, "sign-in");
}

TEST_F(UiPages, ASignInAsAnotherAccountAsksFirstInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "sign-in-switch", "/today");
  // The provider's button is clicked right after this wait by a script that does not check for it,
  // so its text has to be there first.
  auto ready = driver.wait_for(
      "const v = document.querySelector('[data-view=\"sign-in\"]');"
      "return v && v.textContent.includes('Continue with Google') || null;",
      30s);
  ASSERT_TRUE(ready) << page_state(driver);
  run(driver, "document.querySelector('[data-provider=\"google\"]').click();");
  shoot_dialog(driver, "Switch account", "sign-in-switch");
  auto text = run(driver,
                  "return document.querySelector('[data-testid=\"account-switch-dialog\"]')"
                  ".textContent.replace(/\\s+/g, ' ').trim();");
  // A missing text makes the script's value null. Turning that into its JSON form lets the
  // comparisons fail with a message, where reading it as a string would throw.
  const std::string shown = text.is_string() ? text.get<std::string>() : text.dump();
  for (const char* part : {"Sign in as someone.else@example.com?",
                           "5 changes of ann@example.com that are not synchronised yet will be "
                           "removed from this computer.",
                           "Cancel", "Sign in"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  // Cancelling has to reach the back end: the fake bridge records the commands the page sends, and
  // the two counts below tell a proper cancel from a dialog that merely closed.
  click_button(driver, "Cancel");
  auto closed = driver.wait_for("return !document.querySelector('[role=\"dialog\"]') || null;");
  EXPECT_TRUE(closed) << page_state(driver);
  EXPECT_EQ(run(driver, "return window.__harness.bridge.callsOf('cancel_account_switch').length;"),
            1);
  EXPECT_EQ(run(driver, "return window.__harness.bridge.callsOf('confirm_account_switch').length;"),
            0);
}

TEST_F(UiPages, QuickAccessShowsTheRunningSessionInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "quick-access-running", "/quick-access");
  // The object is returned once the progress bar and the task's title are there; the flags in it
  // are judged afterwards. A missing status or button thus shows as a wrong value and not as a
  // bare timeout.
  auto shown = driver.wait_for(
      "const p = document.querySelector('[data-view=\"quick-access\"]');"
      "const bar = p && p.querySelector('[role=\"progressbar\"]');"
      "if (!bar || !p.textContent.includes('Draft the essay')) return null;"
      "return {time: bar.textContent.trim(), status: p.textContent.includes('Making things'),"
      "        done: !!p.querySelector('button[aria-label=\"Done\"]'),"
      "        pause: !!p.querySelector('button[aria-label=\"Pause\"]')};",
      30s);
  ASSERT_TRUE(shown) << shown.error().message << "\n" << page_state(driver);
  // Ten minutes of a 25-minute session, and the seconds the page took to load.
  EXPECT_TRUE(std::string((*shown)["time"]).starts_with("14:") ||
              std::string((*shown)["time"]).starts_with("15:"))
      << shown->dump();
  // The status line, "Done" and "Pause" were read in the same moment as the time above, so
  // together they describe one drawn state.
  EXPECT_EQ((*shown)["status"], true);
  EXPECT_EQ((*shown)["done"], true);
  EXPECT_EQ((*shown)["pause"], true);
  shoot_both_themes(driver, "quick-access-running");

  run(driver, "document.querySelector('button[aria-label=\"Done\"]').click();");
  // The popup does not end the session by a command of its own here. The test looks for the event
  // it emits, which is recorded as a call of the event plugin's emit command with the event's name
  // among its arguments.
  auto complete = driver.wait_for(
      "return window.__harness.bridge.callsOf('plugin:event|emit')"
      "  .some((a) => a.event === 'quick-access-complete') || null;");
  EXPECT_TRUE(complete && *complete == true) << page_state(driver);
}

TEST_F(UiPages, QuickAccessOffersAQuickStartWithoutASessionInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "quick-access-empty", "/quick-access");
  // The buttons' texts come first, and the line about the rest of the day is added to the same
  // list when it is present. One comparison then covers the buttons, their order and that line.
  auto shown = driver.wait_for(
      "const p = document.querySelector('[data-view=\"quick-access\"]');"
      "if (!p || !p.textContent.includes('No active session')) return null;"
      "return [...p.querySelectorAll('button')].map((b) => b.textContent.trim())"
      "  .concat(p.textContent.includes('Nothing scheduled later today') ? ['Nothing scheduled "
      "later today'] : []);",
      30s);
  ASSERT_TRUE(shown) << shown.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*shown, json::array({"Open App", "Start Focusing", "Nothing scheduled later today"}));
  shoot_both_themes(driver, "quick-access-empty");

  // The key event is made by script and sent to the window, so the test does not depend on which
  // element has the keyboard focus.
  run(driver, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  // Exactly one call is wanted: a popup that asked twice to be hidden would not satisfy the
  // condition and would run into the timeout.
  auto hidden = driver.wait_for(
      "return window.__harness.bridge.callsOf('hide_quick_access').length === 1 || null;");
  EXPECT_TRUE(hidden && *hidden == true) << page_state(driver);
}

TEST_F(UiPages, AutoEndedNoteShowsAboveThePageUntilResolvedInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "auto-ended-note", "/today");
  // The note is looked for inside the main content, and its first paragraph is compared as a whole
  // below, so both the task's name and the way the time is written are covered: "1h 30m" stands
  // for 90 minutes.
  auto note = driver.wait_for(
      "const n = document.querySelector('#main-content [data-testid=\"auto-ended-note\"]');"
      "return n ? n.querySelector('p').textContent.trim() : null;",
      30s);
  ASSERT_TRUE(note) << note.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*note, "Your Write timer kept going. Logged 1h 30m of focus.");
  shoot_both_themes(driver, "auto-ended-note");

  run(driver,
      "[...document.querySelectorAll('[data-testid=\"auto-ended-note\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Looks right').click();");
  // Two conditions in one wait: the note is gone from the page, and the back end was told exactly
  // once. A note that is merely hidden in the page would come back at the next start.
  auto resolved = driver.wait_for(
      "return !document.querySelector('[data-testid=\"auto-ended-note\"]') && "
      "window.__harness.bridge.callsOf('acknowledge_auto_ended_note').length === 1 || null;");
  EXPECT_TRUE(resolved && *resolved == true) << page_state(driver);
}

TEST_F(UiPages, ThoughtsPageShowsTheJournalFeedAndTheDialogInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "thought-journal", "/thoughts");
  // The feed draws only the rows near the view (at larger text fewer than all four), so the
  // cards are gathered by their row's place while the view moves down to the last one.
  auto cards = driver.wait_for(
      "const seen = (window.__feedSeen = window.__feedSeen || {});"
      "const drawn = [...document.querySelectorAll('[data-index]')];"
      "for (const r of drawn) {"
      "  const f = r.querySelector('[data-testid=\"feed-item\"]');"
      "  if (f) seen[r.dataset.index] = [f.dataset.source, f.textContent];"
      "}"
      "const places = Object.keys(seen).sort((a, b) => a - b);"
      "window.__feedEnd = places.at(-1);"
      "if (places.length === 4) return places.map((k) => seen[k]);"
      "drawn.at(-1)?.scrollIntoView({block: 'start'});"
      "return null;",
      30s);
  // The four rows were collected over several rounds, keyed by their place, so scrolling that
  // takes a row out of the document again does not lose it.
  ASSERT_TRUE(cards) << cards.error().message << "\n" << page_state(driver);
  // Splits each card's pair: the sources are compared in order, the texts are joined and searched,
  // because it does not matter here which card holds which words.
  json sources = json::array();
  std::string texts;
  for (const auto& card : *cards) {
    sources.push_back(card[0]);
    texts += card[1].get<std::string>();
  }
  EXPECT_EQ(sources, json::array({"thought_trap", "mood_note", "thought_trap", "thought_trap"}));
  EXPECT_NE(texts.find("From Morning Check-in"), std::string::npos);
  EXPECT_NE(texts.find("Mood 4/5"), std::string::npos);
  // Undoes what the collecting left behind: its notes on `window` and the scroll positions,
  // whichever element was the scrolling one. The place of the last row stays in `__feedEnd`, which
  // the scroll to the end below still needs.
  run(driver,
      "delete window.__feedSeen;"
      "for (const e of document.querySelectorAll('*')) if (e.scrollTop > 0) e.scrollTop = 0;"
      "window.scrollTo(0, 0);");
  shoot_both_themes(driver, "thoughts-page");
  // Down to the feed's last card, drawn once the view nears it.
  auto end = driver.wait_for(
      "const last = document.querySelector(`[data-index=\"${window.__feedEnd}\"]`);"
      "if (!last) {"
      "  [...document.querySelectorAll('[data-index]')].at(-1).scrollIntoView({block: 'end'});"
      "  return null;"
      "}"
      "last.scrollIntoView({block: 'end'});"
      "return true;",
      10s);
  // The wait answers true only when the last row has been found. Until then each round scrolls the
  // last drawn row into view, which makes the list draw the rows after it.
  ASSERT_TRUE(end) << end.error().message << "\n" << page_state(driver);
  shoot_both_themes(driver, "thoughts-feed");

  // Opens the dialog by the event that the back end would send, so no button of the page is
  // involved.
  run(driver, "window.__harness.bridge.emitEvent('show-thought-trap', null);");
  // The dialog counts as ready when its text field has the focus, which checks that focus too. It
  // is named through aria-labelledby, so shoot_dialog could not find it, and the shots are taken
  // by shoot_both_themes directly.
  auto dialog = driver.wait_for(
      "const d = "
      "document.querySelector('[role=\"dialog\"][aria-labelledby=\"thought-trap-title\"]');"
      "return d && document.activeElement === d.querySelector('textarea') ? d.textContent : null;",
      10s);
  ASSERT_TRUE(dialog) << dialog.error().message << "\n" << page_state(driver);
  EXPECT_NE(dialog->get<std::string>().find("Thought Trap"), std::string::npos);
  shoot_both_themes(driver, "thought-trap-dialog");
}

TEST_F(UiPages, CalendarCardShowsGoogleTheRefusedFeedAndTheAddFormInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "calendar-sync", "/settings");
  // Two texts have to be there because the card fills in steps: "Team" and "Sync failed" show that
  // the calendars and their outcome have arrived, so the list of texts below can be checked
  // without further waiting.
  auto card = driver.wait_for(
      "const c = document.querySelector('[data-card=\"calendar\"]');"
      "return c && c.textContent.includes('Team') && c.textContent.includes('Sync failed') ? "
      "c.textContent : null;",
      30s);
  ASSERT_TRUE(card) << card.error().message << "\n" << page_state(driver);
  for (const char* text :
       {"Calendar Sync", "Connected", "Disconnect", "5m ago", "Work", "http://example.test/cal.ics",
        "Only HTTPS URLs are allowed for calendar sync"})
    EXPECT_NE(card->get<std::string>().find(text), std::string::npos) << text;
  // The section's start found Google connected with a calendar: no import of its own.
  EXPECT_EQ(run(driver, "return window.__harness.bridge.callsOf('sync_google_calendars').length;"),
            0);

  // Inside the calendar card the button is found by its exact text. The form it opens does not
  // exist before the click.
  run(driver,
      "const c = document.querySelector('[data-card=\"calendar\"]');"
      "[...c.querySelectorAll('button')]"
      "  .find((b) => b.textContent.trim() === 'Add Another iCal Calendar').click();");
  // The number of swatches is the answer itself: zero counts as "not yet", so a form whose colours
  // are still missing is waited for.
  auto form = driver.wait_for(
      "const f = document.querySelector('[data-card=\"calendar\"] form');"
      "if (!f) return null;"
      "return f.querySelectorAll('.swatch').length;");
  ASSERT_TRUE(form) << form.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*form, 8);
  // Brings an element to the top of the page's scrolling pane, below the page's sticky header.
  const std::string to_top =
      "const e = document.querySelector(arguments[0]); e.scrollIntoView({block: 'start'});"
      "let s = e.parentElement;"
      "while (s && !(s.scrollHeight > s.clientHeight && "
      "              getComputedStyle(s).overflowY !== 'visible')) s = s.parentElement;"
      "(s || document.scrollingElement).scrollBy(0, -130);";
  // Scrolling to the element alone would put it under the header, which stays on top. The script
  // therefore moves the nearest scrolling ancestor back by a fixed 130 px, or the document when
  // there is none.
  run(driver, to_top, json::array({"[data-card=\"calendar\"]"}));
  shoot_both_themes(driver, "calendar-card");
  // The lower half of the card: the add form and the help lines.
  run(driver, to_top, json::array({"[data-card=\"calendar\"] form"}));
  shoot_both_themes(driver, "calendar-card-form");
  // The delete question is opened for its shots and closed with Escape, so no calendar is removed.
  click_button(driver, "Remove calendar");
  shoot_dialog(driver, "Confirm delete", "calendar-delete");
  ASSERT_TRUE(driver.press_keys({kEscape}));
}

TEST_F(UiPages, ScheduleConflictWarningListsTwoEventsInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "schedule-conflict", "/today");
  // Clicking waits until the page has asked for the external events. A session started earlier
  // would meet no events to conflict with, and the warning would not come.
  auto started = driver.wait_for(
      "const card = [...document.querySelectorAll('[aria-label=\"Plan the week\"]')][0];"
      "const b = card && card.querySelector('button[aria-label=\"Start focus session\"]');"
      "if (!b || window.__harness.bridge.callsOf('get_external_events').length === 0) "
      "  return null;"
      "b.click(); return true;",
      30s);
  ASSERT_TRUE(started) << started.error().message << "\n" << page_state(driver);
  shoot_dialog(driver, "Start focus session", "focus-start");
  // The duration is picked by its exact text. The two clicks are separate waits because the first
  // dialog has to be open before its buttons can be found.
  auto chose = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Start focus session\"]');"
      "const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent === '25m');"
      "if (!b) return null; b.click(); return true;");
  ASSERT_TRUE(chose) << chose.error().message << "\n" << page_state(driver);
  // The warning replaces the question in its own time, so its rows are read once a dialog with
  // that label exists.
  auto rows = driver.wait_for(
      "const w = document.querySelector("
      "  '[role=\"dialog\"][aria-label=\"Schedule conflict warning\"]');"
      "return w ? [...w.querySelectorAll('li')].map((r) => r.getAttribute('title')) : null;");
  ASSERT_TRUE(rows) << rows.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*rows, json::array({"Standup", "Design review"}));
  shoot_both_themes(driver, "schedule-conflict");
}

// The today page with the task commands answered from one list that they change.
TEST_F(UiPages, TodayListsTheDayAddsToTheInboxAndCelebratesInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-tasks", "/today");
  // Waits for a task from the list before reading the sections: the page's frame is there earlier
  // and would give a list of sections that is still changing.
  auto sections = driver.wait_for(
      "const m = document.querySelector('#main-content');"
      "if (!m || !m.textContent.includes('Water the plants')) return null;"
      "return [...m.querySelectorAll('section[aria-label]')].map((s) => "
      "s.getAttribute('aria-label'));",
      30s);
  ASSERT_TRUE(sections) << sections.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*sections, json::array({"Today's timeline", "Morning", "Afternoon", "Evening", "Quests",
                                    "Inbox"}));
  // The status texts come in the rows' order, and each is one kind of row: done at a time, an
  // estimate above an hour, a tiny task, and an estimate in minutes.
  auto statuses = run(driver,
                      "return [...document.querySelectorAll('#main-content .row .status')]"
                      "  .map((s) => s.textContent.trim());");
  EXPECT_EQ(statuses, json::array({"DONE 09:20", "1 HR 30 MIN", "TINY", "45 MIN"}));
  shoot_both_themes(driver, "today");
  // A page too narrow for the open sidebar (a larger text) has it folded already, and no toggle.
  if (run(driver, "return !!document.querySelector('.collapse-toggle');") == true) {
    // The toggle changes its name with its state, so waiting for "Expand sidebar" tells that the
    // sidebar has folded, and clicking that name opens it again for the rest of the test.
    click_button(driver, "Collapse sidebar");
    auto collapsed = driver.wait_for(
        "return document.querySelector('button[aria-label=\"Expand sidebar\"]') ? true : null;");
    ASSERT_TRUE(collapsed) << page_state(driver);
    shoot_both_themes(driver, "today-sidebar-collapsed");
    click_button(driver, "Expand sidebar");
  } else {
    // The missing toggle is acceptable with a larger text alone. At the normal size the page has
    // its full 1000 px, so this check turns a sidebar that folds there into a failure.
    EXPECT_NE(text_scale(), 1.0) << "the sidebar folded at 1000 px";
    EXPECT_EQ(run(driver, "return !!document.querySelector('aside.sidebar.collapsed');"), true);
  }

  // The field is focused by script, but the text goes in as real key presses, so the page's own
  // handling of typing and of Enter is what adds the task.
  run(driver, "document.querySelector('input[placeholder=\"Add a task...\"]').focus();");
  ASSERT_TRUE(
      driver.press_keys({"C", "a", "l", "l", " ", "M", "o", "m", "\xEE\x80\x87"}));  // Enter
  // Waits for the new card and for the word "Social" on it: until the card has that word the
  // script answers false and the wait tries again.
  auto added = driver.wait_for(
      "const inbox = document.querySelector('section[aria-label=\"Inbox\"]');"
      "const card = inbox && inbox.querySelector('[role=\"article\"][aria-label=\"Call Mom\"]');"
      "return card ? card.textContent.includes('Social') : null;");
  EXPECT_TRUE(added && *added == true) << page_state(driver);
  // The field must be empty again after Enter, ready for the next task.
  EXPECT_EQ(
      run(driver, "return document.querySelector('input[placeholder=\"Add a task...\"]').value;"),
      "");

  // Ticks the task off by the checkbox within its own card, found by the card's label.
  run(driver,
      "document.querySelector('[role=\"article\"][aria-label=\"Water the plants\"] "
      "button[role=\"checkbox\"]').click();");
  // Measures from the middle of clientWidth, which leaves out a scroll bar, so the toast is
  // compared with the middle of the visible page and not of the window.
  auto toast = driver.wait_for(
      "const t = document.querySelector('[data-testid=\"celebration-toast\"]');"
      "if (!t || !t.textContent.includes('+10 pts')) return null;"
      "const r = t.getBoundingClientRect();"
      "const mid = document.documentElement.clientWidth / 2;"
      "return {offCentre: Math.abs(r.left + r.width / 2 - mid), top: r.top};");
  ASSERT_TRUE(toast) << toast.error().message << "\n" << page_state(driver);
  // Two pixels of difference are allowed for rounding. The second limit keeps the toast near the
  // top edge, where it belongs.
  EXPECT_LT((*toast)["offCentre"].get<double>(), 2.0) << toast->dump();
  EXPECT_LT((*toast)["top"].get<double>(), 120.0) << toast->dump();
}

// A day with a thousand overdue rows draws those near the view: wherever the page is scrolled,
// each bucket's drawn rows are an unbroken run of its whole list, in its order, covering the
// part of the list in view; the headings count every row; Tab goes on past the last drawn row.
TEST_F(UiPages, TodayWithAThousandOverdueRowsDrawsThoseInViewInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-overdue", "/today");
  // One drawn row is enough to begin: the headings show the number of all rows of a bucket, which
  // does not depend on how many are drawn.
  auto counts = driver.wait_for(
      "const m = document.querySelector('#main-content');"
      "if (!m || !m.querySelector('.row[data-task-id]')) return null;"
      "return [...m.querySelectorAll('section.bucket')].map((s) => "
      "  s.getAttribute('aria-label') + ': ' + s.querySelector('.scheduled').textContent);",
      30s);
  ASSERT_TRUE(counts) << counts.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*counts, json::array({"Morning: 250 scheduled", "Afternoon: 250 scheduled",
                                  "Evening: 250 scheduled", "Anytime: 250 scheduled"}));
  settle(driver);
  // What is drawn where the page is now: per bucket the drawn places and ids, and whether the
  // drawn rows cover the part of the list inside the window.
  const std::string drawn =
      "const out = [];"
      "for (const s of document.querySelectorAll('#main-content section.bucket')) {"
      "  const list = s.querySelector('.windowed-list');"
      "  const box = list.getBoundingClientRect();"
      "  const rows = [...list.querySelectorAll('.windowed-row')];"
      "  const places = rows.map((r) => Number(r.dataset.index));"
      "  const ids = rows.map((r) => r.querySelector('.row').dataset.taskId);"
      "  const top = Math.max(box.top, 0), bottom = Math.min(box.bottom, innerHeight);"
      "  let covered = true;"
      "  if (bottom > top) {"
      "    const first = rows[0].getBoundingClientRect(), last = rows[rows.length - 1]"
      "      .getBoundingClientRect();"
      "    covered = first.top <= top + 0.5 && last.bottom >= bottom - 0.5;"
      "  }"
      "  out.push({bucket: s.getAttribute('aria-label').toLowerCase(), places, ids, covered});"
      "}"
      "return {out, elements: document.getElementsByTagName('*').length,"
      "  height: document.scrollingElement.scrollHeight};";
  // The row at a place of a bucket's whole list, by the scenario's naming.
  const auto row_id = [](const std::string& bucket, int place) {
    // Pads the place to three digits, as the ids do: place 7 of the morning gives
    // "overdue-morning-007". A number of three digits or more gets no zeros, and the size test
    // keeps the unsigned subtraction from wrapping round.
    const std::string n = std::to_string(place);
    return "overdue-" + bucket + "-" + std::string(n.size() < 3 ? 3 - n.size() : 0, '0') + n;
  };
  // Zero means "not measured yet": the first round stores the height it finds, and the later
  // rounds are compared with that.
  double height = 0;
  // The top, three places between and the very end. The buckets lie one below the other, so the
  // places bring different buckets and their edges into view.
  for (const double fraction : {0.0, 0.2, 0.5, 0.8, 1.0}) {
    SCOPED_TRACE(fraction);
    // The fraction is of the distance that can be scrolled, the page's height less the window's,
    // so 1.0 ends exactly at the bottom.
    run(driver,
        "const e = document.scrollingElement;"
        "window.scrollTo(0, arguments[0] * (e.scrollHeight - innerHeight));",
        json::array({fraction}));
    // The rows near the new position are drawn in answer to the scroll, so the page is read only
    // after it has settled.
    settle(driver);
    const json state = run(driver, drawn);
    ASSERT_TRUE(state.is_object()) << state.dump();
    // The whole day's height, not the drawn rows', whatever was measured on the way.
    if (height == 0) height = state["height"].get<double>();
    // The heights of rows not yet drawn can only be estimated, so the page's total may shift a
    // little as rows are measured. Five percent is allowed; a total that followed the drawn rows
    // alone would be far off.
    EXPECT_NEAR(state["height"].get<double>(), height, height * 0.05);
    EXPECT_LT(state["elements"].get<int>(), 2500) << "the page draws rows far from the view";
    // Buckets out of view are checked as well: they must have at least one drawn row and an
    // unbroken run. The script counts them as covered, since no part of their list is in the
    // window.
    for (const json& b : state["out"]) {
      const auto places = b["places"].get<std::vector<int>>();
      const auto ids = b["ids"].get<std::vector<std::string>>();
      ASSERT_FALSE(places.empty()) << b.dump();
      for (std::size_t k = 0; k < places.size(); ++k) {
        // The run may begin anywhere but must go up by one from row to row. With a first place of
        // 40, the rows must be 40, 41, 42 and so on, with no gap and no repeat.
        EXPECT_EQ(places[k], places[0] + static_cast<int>(k)) << b.dump();
        // The id ties the drawn row to its place in the full list. Places in order but with the
        // wrong tasks in them would pass the check above and fail here.
        EXPECT_EQ(ids[k], row_id(b["bucket"].get<std::string>(), places[k]));
      }
      EXPECT_EQ(b["covered"], true) << b.dump();
    }
  }
  // A position between the ones tested above, so that the shots show rows in the middle of the
  // list.
  run(driver, "window.scrollTo(0, document.scrollingElement.scrollHeight * 0.3);");
  settle(driver);
  shoot_both_themes(driver, "today-overdue");

  // Tab from the last drawn row's last button lands on the next row's tick box.
  run(driver, "window.scrollTo(0, 0);");
  settle(driver);
  ASSERT_TRUE(driver.press_keys({kShift}));
  // Remembers the last drawn place and puts the focus on that row's edit button, the last stop
  // inside the row. If the next row were not drawn in time, Tab would leave the list from here.
  const json last = run(driver,
                        "const rows = document.querySelectorAll("
                        "  'section[aria-label=\"Morning\"] .windowed-row');"
                        "const r = rows[rows.length - 1];"
                        "r.querySelector('.edit').focus();"
                        "return Number(r.dataset.index);");
  ASSERT_TRUE(last.is_number_integer()) << last.dump();
  ASSERT_TRUE(driver.press_keys({kTab}));
  // Only a tick box counts as having landed. The wait gives the list time to draw the next row and
  // to move the focus there.
  auto landed = driver.wait_for(
      "const a = document.activeElement;"
      "return a && a.classList.contains('check') ? a.closest('.row').dataset.taskId : null;");
  ASSERT_TRUE(landed) << run(driver, "return document.activeElement.outerHTML.slice(0, 200);");
  // The tick box has to belong to the very next task, for which the id is built from the place
  // just read plus one.
  EXPECT_EQ(*landed, row_id("morning", last.get<int>() + 1));
}

// The today page's quests panel over a stored progression record: three daily quests with one
// done, an open bonus quest and four weekly goals, a comeback after four days; and the nudge
// card answering a low check-in.
TEST_F(UiPages, TodayShowsTheQuestsPanelAndANudgeInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-quests", "/today");
  // The summary is waited for with its "/3", because the element can be there before the three
  // daily quests are counted.
  auto summary = driver.wait_for(
      "const s = document.querySelector('[data-testid=\"quests-summary\"]');"
      "return s && s.textContent.includes('/3') ? s.textContent.trim() : null;",
      30s);
  ASSERT_TRUE(summary) << summary.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*summary, "1/3 \xC2\xB7 +155 XP");  // U+00B7 middle dot

  // Both parts are wanted at the same time: the nudge card's name, which answers the check-in, and
  // the message about coming back in the quests panel.
  auto nudge = driver.wait_for(
      "const n = document.querySelector('[data-testid=\"nudge-card\"]');"
      "const w = document.querySelector('[data-testid=\"quests-panel\"] [role=\"status\"]');"
      "return n && w ? [n.getAttribute('aria-label'), w.textContent.trim()] : null;",
      10s);
  ASSERT_TRUE(nudge) << nudge.error().message << "\n" << page_state(driver);
  EXPECT_EQ((*nudge)[0], "Feeling low? That's okay");
  EXPECT_NE((*nudge)[1].get<std::string>().find("Welcome back! +60 XP"), std::string::npos);
  run(driver,
      "document.querySelector('[data-testid=\"nudge-card\"]').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "today-nudge");

  // The two sections start folded. Their headings are found by the element they control, so a
  // change of the heading's text does not break the click.
  run(driver,
      "document.querySelector('[aria-controls=\"daily-quests-body\"]').click();"
      "document.querySelector('[aria-controls=\"weekly-goals-body\"]').click();");
  // "Take 5 breaks" is the sign that a section has opened. The same step moves the panel into view
  // and then reads the progress texts, which are compared in order below.
  auto opened = driver.wait_for(
      "const p = document.querySelector('[data-testid=\"quests-panel\"]');"
      "if (!p || !p.textContent.includes('Take 5 breaks')) return null;"
      // The page's header stays on top: the panel's head is kept below it.
      "p.style.scrollMarginTop = '96px';"
      "p.scrollIntoView({block: 'start'});"
      "return [...p.querySelectorAll('.progress-text')].map((t) => t.textContent.trim());");
  ASSERT_TRUE(opened) << opened.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*opened, json::array({"1h 15m / 1h 30m", "1 / 3 categories", "0 / 2"}));
  shoot_both_themes(driver, "today-quests");
}

TEST_F(UiPages, SignOutAsksThenCountsTheUnsentChangesInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "sign-out-unsent", "/settings");
  // The sign-out button is clicked without a wait of its own, so its presence is made sure of
  // here.
  auto ready = driver.wait_for(
      "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === "
      "'Sign Out') || null;",
      30s);
  ASSERT_TRUE(ready) << page_state(driver);

  // The two labels differ in one capital and click_button compares exactly: "Sign Out" is the
  // page's button, which opens the question, and "Sign out" is the button inside the dialog.
  click_button(driver, "Sign Out");
  shoot_dialog(driver, "Sign out", "sign-out-confirm");
  click_button(driver, "Sign out");
  // The number of unsent changes comes after the first answer, in place of signing out at once.
  // The dialog keeps its label, so this text tells the second step from the first.
  auto unsent = driver.wait_for(
      "const t = document.querySelector('[data-testid=\"unsent-changes\"]');"
      "return t ? t.textContent : null;",
      30s);
  ASSERT_TRUE(unsent) << unsent.error().message << "\n" << page_state(driver);
  EXPECT_NE(unsent->get<std::string>().find("3 changes on this device have not reached"),
            std::string::npos)
      << unsent->dump();
  shoot_dialog(driver, "Sign out", "sign-out-unsent");
  // Nothing is signed out until the user chooses to.
  EXPECT_EQ(run(driver, "return window.__harness.bridge.callsOf('user_sign_out').length;"), 0);
  click_button(driver, "Cancel");
  auto closed = driver.wait_for("return !document.querySelector('[role=\"dialog\"]') || null;");
  EXPECT_TRUE(closed) << page_state(driver);
  // Counted again after Cancel: backing out of the warning must not send the command either.
  EXPECT_EQ(run(driver, "return window.__harness.bridge.callsOf('user_sign_out').length;"), 0);
}

TEST_F(UiPages, TaskDialogsAndTaskPagesInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-tasks", "/today");
  auto ready = driver.wait_for(
      "return document.body.textContent.includes('Write the quarterly report') || null;", 30s);
  ASSERT_TRUE(ready) << page_state(driver);

  // The button's name contains the task's title, which tells it from the edit buttons of the other
  // rows.
  click_button(driver, "Edit Write the quarterly report");
  shoot_dialog(driver, "Edit task", "task-edit");
  // Opens a second dialog above the first one. Both are in the document from here on, which is
  // what the two Escapes after the shots are about.
  click_button(driver, "Manage types");
  shoot_dialog(driver, "Block Types", "block-types");
  // Escape closes the manager on top first, then the edit dialog under it.
  ASSERT_TRUE(driver.press_keys({kEscape}));
  // Lists the dialogs left after a single Escape. If the key had reached both layers, the list
  // would be empty and the edit dialog would have been lost along with the one above it.
  auto layers = run(driver,
                    "return [...document.querySelectorAll('[role=\"dialog\"]')]"
                    "  .map((d) => d.getAttribute('aria-label'));");
  EXPECT_EQ(layers, json::array({"Edit task"}));
  ASSERT_TRUE(driver.press_keys({kEscape}));
  EXPECT_EQ(run(driver, "return document.querySelectorAll('[role=\"dialog\"]').length;"), 0);

  // The button's text includes its shortcut, and the exact match of click_button needs both parts.
  click_button(driver, "Ctrl+Space Quick capture");
  shoot_dialog(driver, "Quick capture", "quick-capture");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  open(driver, *s_server, "/all-tasks");
  // This page lists the same scenario's tasks in a view of its own. It is opened by address, so
  // the scenario in the storage is read again.
  auto all =
      driver.wait_for("return document.body.textContent.includes('Water the plants') || null;");
  ASSERT_TRUE(all) << page_state(driver);
  shoot_both_themes(driver, "all-tasks");
  click_button(driver, "Schedule task");
  shoot_dialog(driver, "Schedule task", "schedule-task");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  // A task with neither start nor estimate: the empty fields' grey texts name the form.
  run(driver,
      "const card = [...document.querySelectorAll('button[aria-label=\"Edit task\"]')]"
      "  .find((b) => b.closest('article, li, div[draggable]')?.textContent"
      "    .includes('Water the plants'));"
      "card.click();");
  auto edit = driver.wait_for(
      "return !!document.querySelector('[role=\"dialog\"][aria-label=\"Edit task\"]') || null;");
  ASSERT_TRUE(edit) << page_state(driver);
  // The field is brought into view for the shots that follow, and the two placeholders are read in
  // the same step. They can be seen only while their fields are empty.
  auto hints = run(driver,
                   "document.querySelector('#task-estimate').scrollIntoView({block: 'center'});"
                   "const d = document.querySelector('[role=\"dialog\"]');"
                   "return [d.querySelector('input[aria-label=\"Time\"]').placeholder,"
                   "  d.querySelector('#task-estimate').placeholder];");
  EXPECT_EQ(hints, json::array({"HH:MM", "Not set"}));
  shoot_both_themes(driver, "task-edit-empty");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  open(driver, *s_server, "/this-week");
  // Each view has its own task to wait for: this one shows the day's plan for the week, and the
  // check-up is part of it.
  auto week =
      driver.wait_for("return document.body.textContent.includes('Dentist check-up') || null;");
  ASSERT_TRUE(week) << page_state(driver);
  shoot_both_themes(driver, "this-week");
  click_button(driver, "Add task for Tomorrow");
  shoot_dialog(driver, "Schedule new task", "task-create");
  auto heading = run(driver, "return document.querySelector('[role=\"dialog\"] h2').textContent;");
  // The date after the comma changes from day to day, so only the fixed beginning of the heading
  // is compared.
  EXPECT_TRUE(heading.get<std::string>().starts_with("Schedule New Task for Tomorrow, "))
      << heading;
  // The dialog can be longer than the window and scrolls inside itself. Moving it to its end lets
  // the second pair of shots show the lower fields.
  run(driver,
      "const d = document.querySelector('[role=\"dialog\"]'); d.scrollTop = d.scrollHeight;");
  shoot_both_themes(driver, "task-create-end");
}

constexpr const char* kControl = "\xEE\x80\x89";     // U+E009
constexpr const char* kArrowRight = "\xEE\x80\x94";  // U+E014

// The keyboard alone: the app's Ctrl+"," from a row's inner button, the focus on the new page's
// heading, and a colour picker that is one Tab stop walked with the arrow keys.
TEST_F(UiPages, KeyboardReachesTheBindingsTheHeadingAndTheSwatches) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-tasks", "/today");
  auto ready = driver.wait_for(
      "return document.body.textContent.includes('Write the quarterly report') || null;", 30s);
  ASSERT_TRUE(ready) << page_state(driver);
  settle(driver);
  // The first key input gives the view the keyboard focus; do that before focusing anything.
  ASSERT_TRUE(driver.press_keys({kShift}));

  // The focus starts on a control inside a row on purpose: the shortcut has to work from there and
  // not just with nothing focused.
  run(driver, "document.querySelector('[data-task-id=\"report\"] .check').focus();");
  // Control is held while the comma is pressed and released, then let go, as with a real shortcut.
  ASSERT_TRUE(driver.press_keys({","}, kControl));
  // The path, and a heading of the first level with the focus, are asked for together: the address
  // can change before the new page has put the focus where it belongs.
  auto settings = driver.wait_for(
      "const h = document.activeElement;"
      "return location.pathname === '/settings' && h && h.tagName === 'H1' ? h.textContent : "
      "null;");
  ASSERT_TRUE(settings) << settings.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*settings, "Settings");
  // The next Tab goes on from the heading (to the header's mint button), not back to the skip
  // link, and the control it reaches shows the ring.
  ASSERT_TRUE(driver.press_keys({kTab}));
  // Shows where the order of Tab goes on from. Had the focus been left on the body, the first stop
  // of the document would come instead of the header's button.
  EXPECT_EQ(run(driver, "return document.activeElement.textContent.trim();"), "+ Add a task");
  shoot_both_themes(driver, "settings-focus-ring");

  open(driver, *s_server, "/today");
  ASSERT_TRUE(driver.wait_for(
      "return document.body.textContent.includes('Write the quarterly report') || null;", 30s));
  click_button(driver, "Edit Write the quarterly report");
  // Finds the colour group, focuses its first swatch and returns that swatch's name. Comparing the
  // active element with it makes sure that the focus was really accepted before any key is
  // pressed.
  auto swatch = driver.wait_for(
      "const g = document.querySelector('[role=\"dialog\"] "
      "[role=\"radiogroup\"][aria-label=\"Color\"]');"
      "if (!g) return null;"
      "const first = g.querySelector('[role=\"radio\"]');"
      "first.focus();"
      "return document.activeElement === first ? first.getAttribute('aria-label') : null;");
  ASSERT_TRUE(swatch) << page_state(driver);
  // Names the focused element: the group's and the swatch's label inside a radio group, such as
  // "Color:" and a name, and the element's own text outside one. The same script is used before
  // and after Tab, so the results can be compared.
  const std::string focused_group =
      "const g = document.activeElement.closest('[role=\"radiogroup\"]');"
      "return g ? g.getAttribute('aria-label') + ':' + "
      "document.activeElement.getAttribute('aria-label') : "
      "  document.activeElement.textContent.trim();";
  // An arrow key must move the focus and the choice together. The first check tells that the focus
  // left the starting swatch, the second that the swatch it reached is now the checked one.
  ASSERT_TRUE(driver.press_keys({kArrowRight}));
  const auto second = run(driver, focused_group);
  EXPECT_NE(second, "Color:" + swatch->get<std::string>());
  EXPECT_EQ(run(driver,
                "const c = document.activeElement;"
                "return c.getAttribute('role') === 'radio' && c.getAttribute('aria-checked');"),
            "true");
  // One Tab leaves the group, one Shift+Tab comes back to the picked swatch.
  ASSERT_TRUE(driver.press_keys({kTab}));
  // If each swatch were a stop of its own, a single Tab would still be inside the group.
  EXPECT_EQ(run(driver, "return !document.activeElement.closest('[role=\"radiogroup\"]');"), true)
      << run(driver, focused_group);
  ASSERT_TRUE(driver.press_keys({kTab}, kShift));
  // The way back must lead to the swatch that was picked and not to the first one, so the group's
  // single stop has moved along with the choice.
  EXPECT_EQ(run(driver, focused_group), second);
}

// Every control of the settings page, reached by Tab, shows an opaque ring of at least 2 px: on
// itself, or drawn by the switch or row that stands for it.
TEST_F(UiPages, EverySettingsControlShowsTheRingWhenTabbedToInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "settings-all", "/settings");
  ASSERT_TRUE(
      driver.wait_for("return document.querySelectorAll('#main-content button').length > 10 "
                      "|| null;",
                      30s));
  // The ring as it stands once drawn, not midway through a control's shadow transition.
  run(driver,
      "const s = document.createElement('style'); s.id = 'no-transitions';"
      "s.textContent = '*, *::before, *::after { transition: none !important; }';"
      "document.head.append(s);");
  // The style that stops transitions has just been added; the page gets time to apply it and to
  // finish what was already moving.
  settle(driver);
  // A lone Shift types nothing and moves nothing, but it is a first key input, after which the
  // view has the keyboard focus and the page keeps the element it focuses.
  ASSERT_TRUE(driver.press_keys({kShift}));
  // Answers an empty string when a ring is found and otherwise the start of the element's markup,
  // so a failure names the control. An outline counts if it is at least 2 px wide and its colour
  // passes the test for opacity; a shadow counts if it contains the focus ring's colour, which a
  // throwaway element turns into the form computed styles use. Besides the control itself, its
  // next sibling and three ancestors are looked at.
  const std::string indicator =
      "const opaque = (c) => !/rgba\\(.*, 0(\\.\\d+)?\\)$/.test(c) && c !== 'transparent';"
      "const ring = (e) => {"
      "  if (!e || !(e instanceof Element)) return false;"
      "  const s = getComputedStyle(e);"
      "  if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 && "
      "opaque(s.outlineColor))"
      "    return true;"
      "  const ringColour = getComputedStyle(document.documentElement)"
      "    .getPropertyValue('--focus-ring').trim();"
      "  const probe = document.createElement('i'); probe.style.color = ringColour;"
      "  document.body.append(probe); const rgb = getComputedStyle(probe).color; probe.remove();"
      "  return opaque(rgb) && s.boxShadow.includes(rgb);"
      "};"
      "const a = document.activeElement;"
      "const near = [a, a.nextElementSibling, a.parentElement, a.parentElement?.parentElement,"
      "  a.parentElement?.parentElement?.parentElement];"
      "return near.some(ring) ? '' : a.outerHTML.slice(0, 160);";
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    // Each theme starts from the same place, the main content itself, so the first Tab goes to the
    // first control in it.
    run(driver, "document.getElementById('main-content').focus();");
    int reached = 0;
    // The loop ends by itself when Tab leaves the main content. The 80 is a limit for a page where
    // it never does.
    for (int i = 0; i < 80; ++i) {
      ASSERT_TRUE(driver.press_keys({kTab}));
      if (run(driver, "return !!document.activeElement.closest('#main-content');") != true) break;
      ++reached;
      EXPECT_EQ(run(driver, indicator), "") << "Tab " << i;
    }
    // Guards against an empty success: if the focus left the content at once, no control would
    // have been tested and the loop alone would pass.
    EXPECT_GT(reached, 20);
  }
  run(driver,
      "document.documentElement.classList.remove('dark');"
      "document.getElementById('no-transitions').remove();");
}

TEST_F(UiPages, RemindersCardShowsTheReminderOptionsInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "reminders", "/settings");
  // The options are shown once the reminders' settings have loaded. The texts of their names are
  // returned in order, so a missing row and a moved row both fail the comparison.
  auto rows = driver.wait_for(
      "const o = document.querySelector('[data-card=\"reminders\"] "
      "[data-testid=\"reminder-options\"]');"
      "return o ? [...o.querySelectorAll('p.font-medium')].map((p) => p.textContent) : null;",
      30s);
  ASSERT_TRUE(rows) << rows.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*rows, json::array({"Upcoming task alerts", "Missed task nudges", "Break reminders",
                                "Session progress alerts", "Overrun check-ins",
                                "Welcome back nudge", "Quiet hours"}));
  run(driver, "document.querySelector('[role=\"switch\"][aria-label=\"Quiet hours\"]').click();");
  // Waits for the selection fields and for the one settings command that the switch sends. The
  // chosen option's text is read, which is what the user sees, not the value behind it.
  auto quiet = driver.wait_for(
      "const q = document.querySelector('[data-testid=\"quiet-hours\"]');"
      "return q && window.__harness.bridge.callsOf('update_settings').length === 1 ? "
      "[...q.querySelectorAll('select')].map((s) => s.selectedOptions[0]?.text ?? null) : null;");
  ASSERT_TRUE(quiet) << quiet.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*quiet, json::array({"22:00", "08:00"}));
  // Aligned to the end, because the fields that the switch has just opened are at the bottom of
  // the card.
  run(driver,
      "document.querySelector('[data-card=\"reminders\"]').scrollIntoView({block: 'end'});");
  shoot_both_themes(driver, "settings-reminders");
}

TEST_F(UiPages, MedicationCardShowsTheTimelineAndTheProfilesInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "medication", "/settings#medication-settings");
  // Two medication cards are the sign that the data is there. The rest is put into one object: the
  // first card is marked as taken and the second still offers its button, which also settles their
  // order.
  auto card = driver.wait_for(
      "const c = document.getElementById('medication-settings');"
      "const cards = c ? c.querySelectorAll('[data-testid=\"medication-card\"]') : [];"
      "if (cards.length !== 2) return null;"
      "return {timeline: c.textContent.includes(\"Today's Timeline\"),"
      "        rows: c.querySelectorAll('[data-testid=\"chart-row\"]').length,"
      "        taken: cards[0].textContent.includes('Taken'),"
      "        take: [...cards[1].querySelectorAll('button')].some("
      "          (b) => b.textContent.trim() === 'Take Now'),"
      "        error: !!document.querySelector('[data-testid=\"medication-error\"]')};",
      30s);
  ASSERT_TRUE(card) << card.error().message << "\n" << page_state(driver);
  // Two rows in the chart stand against two medication cards, and `error` has to be false, so a
  // card that is drawn beside an error message does not pass.
  EXPECT_EQ(
      *card,
      (json{{"timeline", true}, {"rows", 2}, {"taken", true}, {"take", true}, {"error", false}}));
  // The timeline's hour labels it shows stand apart, whatever the text scale; both ends shown.
  const json hours =
      run(driver,
          "const shown = [...document.querySelectorAll("
          "  '#medication-settings [data-testid=\"chart-hours\"] > span')]"
          "  .filter((s) => getComputedStyle(s).visibility !== 'hidden');"
          "const boxes = shown.map((s) => {"
          "  const r = document.createRange(); r.selectNodeContents(s);"
          "  return r.getBoundingClientRect();"
          "});"
          "return {apart: boxes.every((b, i) => i === 0 || boxes[i - 1].right < b.left),"
          "  ends: [shown[0]?.textContent, shown.at(-1)?.textContent]};");
  // The boxes are taken from the text and not from the elements, because an element can be wider
  // than its words. Each box must end before the next begins; labels hidden to make room are left
  // out, yet the first and the last hour must still be shown.
  EXPECT_EQ(hours, (json{{"apart", true}, {"ends", {"6:00", "22:00"}}}));
  // Below the page's sticky header.
  run(driver,
      "const c = document.getElementById('medication-settings');"
      "c.style.scrollMarginTop = '140px';"
      "c.scrollIntoView();");
  shoot_both_themes(driver, "medication-settings");

  // The first button of that text in the card is used. The question it opens has to say that the
  // history goes too, which is read before the shots are taken.
  run(driver,
      "[...document.querySelectorAll('#medication-settings button')]"
      "  .find((b) => b.textContent.trim() === 'Delete').click();");
  auto confirm = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Confirm deletion\"]');"
      "return d ? d.textContent : null;");
  ASSERT_TRUE(confirm) << confirm.error().message << "\n" << page_state(driver);
  EXPECT_NE(confirm->get<std::string>().find("This also deletes its dose history."),
            std::string::npos);
  shoot_both_themes(driver, "medication-delete");
}

TEST_F(UiPages, AccountCardShowsTheLastSyncAndATransferShowsItsBannerInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "sync-status", "/settings");
  // Runs of white space are folded into one space, because the text comes from several elements
  // and the line breaks of their markup do not matter.
  auto rows = driver.wait_for(
      "const r = document.querySelector('[data-card=\"account\"] [data-testid=\"sync-rows\"]');"
      "return r ? r.textContent.replace(/\\s+/g, ' ').trim() : null;",
      30s);
  ASSERT_TRUE(rows) << rows.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*rows, "Sync Last synced: 5m ago Sync Now");
  // Read directly, without a wait: the row above is already there, and this button belongs to the
  // same card.
  auto clear = driver.execute(
      "const c = document.querySelector('[data-card=\"account\"]');"
      "return [...c.querySelectorAll('button')].some((b) => "
      "  b.textContent.trim() === 'Clear pending sync queue');");
  EXPECT_TRUE(clear && *clear == true) << page_state(driver);
  expect_images_loaded(driver);
  shoot_both_themes(driver, "account-sync");

  // The page is not reloaded: the back end's event alone must bring up the banner, with the other
  // device's name in it.
  run(driver,
      "window.__harness.bridge.emitEvent('session-transferred', {transferred_to: 'Laptop'});");
  auto banner = driver.wait_for(
      "const b = document.querySelector('[data-testid=\"session-transferred-banner\"]');"
      "return b ? b.textContent.replace(/\\s+/g, ' ').trim() : null;");
  ASSERT_TRUE(banner) << banner.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*banner, "Session transferred Your focus session was moved to Laptop");
  shoot_both_themes(driver, "session-transferred");
  // The page must also tell the back end to forget the local session, and do so once. The shots
  // taken in between have given a second call time to show.
  auto calls = driver.execute(
      "return window.__harness.bridge.callsOf('clear_local_active_session').length;");
  EXPECT_TRUE(calls && *calls == 1) << page_state(driver);
}

TEST_F(UiPages, AccountCardSaysWhatCouldNotBeAppliedAndShowsWhyInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "sync-set-aside", "/settings");
  // The text of the row includes its button, so the expected sentence ends with "Details".
  auto line = driver.wait_for(
      "const r = document.querySelector('[data-card=\"account\"] [data-testid=\"set-aside\"]');"
      "return r ? r.textContent.replace(/\\s+/g, ' ').trim() : null;",
      30s);
  ASSERT_TRUE(line) << line.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*line, "1 change from another device couldn't be applied Details");
  click_button(driver, "Details");
  // The list of reasons does not exist until the button has been pressed. Its first entry names
  // the kind of record and the field that was refused.
  auto details = driver.wait_for(
      "const d = document.querySelector('[data-testid=\"set-aside-details\"] li');"
      "return d ? d.textContent.replace(/\\s+/g, ' ').trim() : null;");
  ASSERT_TRUE(details) << details.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*details, "task: Value out of range: estimatedMinutes");
  run(driver,
      "document.querySelector('[data-testid=\"set-aside\"]').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "account-sync-set-aside");
}

TEST_F(UiPages, MorningPromptOpensTheCheckInAndSavesItWithADoseInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "checkin-morning", "/today");
  // The prompt waits for the first sync or its offline fallback, then opens the morning's.
  auto dialog = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"]');"
      "return d ? d.getAttribute('aria-label') : null;",
      30s);
  ASSERT_TRUE(dialog) << dialog.error().message << "\n" << page_state(driver);
  // The scenario is a morning, so the check-in that opens by itself has to be the morning's,
  // whatever the hour of the real clock.
  EXPECT_EQ(*dialog, "Morning Check-in");

  // The list of medications is part of the dialog only while this switch is on, so it is turned on
  // before anything is picked.
  run(driver,
      "document.querySelector('[role=\"dialog\"] [role=\"switch\"][aria-label=\"Log medication\"]')"
      "  .click();");
  auto medications = driver.wait_for(
      "const l = document.querySelector('[data-testid=\"checkin-medications\"]');"
      "return l ? [...l.querySelectorAll('button')].map((b) => b.textContent.trim()) : null;");
  ASSERT_TRUE(medications) << medications.error().message << "\n" << page_state(driver);
  // Fatal, because the first entry is read by its index in the next line.
  ASSERT_EQ(medications->size(), 2u) << medications->dump();
  EXPECT_TRUE((*medications)[0].get<std::string>().starts_with("Focusin")) << medications->dump();
  // Two choices in one script: the dose of that medication and one symptom. Both are looked for
  // again in what is sent when the check-in is saved.
  run(driver,
      "[...document.querySelectorAll('[data-testid=\"checkin-medications\"] button')]"
      "  .find((b) => b.textContent.includes('Focusin')).click();"
      "[...document.querySelectorAll('[role=\"dialog\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Unfocused').click();");
  shoot_both_themes(driver, "checkin-dialog");
  // The dialog scrolls inside itself, and the medications are in its lower part, so a second pair
  // of shots is taken from its end.
  run(driver,
      "const d = document.querySelector('[role=\"dialog\"]'); d.scrollTop = d.scrollHeight;");
  shoot_both_themes(driver, "checkin-dialog-medications");

  run(driver,
      "[...document.querySelectorAll('[role=\"dialog\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Save Check-in').click();");
  // Saving has to close the dialog and send one mood entry and one dose. The requests recorded by
  // the bridge are reduced to the parts that matter here; `sleep` becomes a plain yes or no, so
  // its exact value is not fixed by the test.
  auto saved = driver.wait_for(
      "const b = window.__harness.bridge;"
      "if (document.querySelector('[role=\"dialog\"]')) return null;"
      "const entries = b.callsOf('create_mood_entry'), doses = b.callsOf('log_dose');"
      "return entries.length === 1 && doses.length === 1"
      "  ? {type: entries[0].request.entryType, sleep: !!entries[0].request.sleep,"
      "     symptoms: entries[0].request.symptoms, dose: doses[0].request.medicationId}"
      "  : null;");
  ASSERT_TRUE(saved) << saved.error().message << "\n" << page_state(driver);
  // The symptom picked as "Unfocused" is sent under its type name with a severity, and the dose
  // carries the medication's id and not its shown name.
  EXPECT_EQ(
      *saved,
      (json{{"type", "morning"},
            {"sleep", true},
            {"symptoms", json::array({json{{"symptomType", "inattention"}, {"severity", 3}}})},
            {"dose", "7d2f6a52-1c3e-4a8e-9a51-0c2b6f1e9a01"}}));
  // The morning is done and was prompted: the checks that follow open nothing.
  auto waited = driver.execute_async("setTimeout(() => arguments[0](true), 2500);");
  ASSERT_TRUE(waited) << waited.error().message;
  // A value of false is what is wanted here, so the page is read once after the pause. A wait
  // would take false for "not yet" and could not tell that nothing happened.
  EXPECT_EQ(run(driver, "return !!document.querySelector('[role=\"dialog\"]');"), false);
}

// The today page's row opens the check-in of the hour and then tells that it was saved.
TEST_F(UiPages, TodayRowOpensTheCheckInOfTheHourAndShowsItSaved) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "checkin-row", "/today");
  auto pressed = driver.wait_for(
      "const b = [...document.querySelectorAll('#main-content button')]"
      "  .find((x) => x.textContent.trim() === 'How are you feeling?');"
      "if (!b) return null; b.click(); return {hour: new Date().getHours()};",
      30s);
  // An object, because the wait takes 0 (the midnight hour) for "not yet".
  ASSERT_TRUE(pressed) << pressed.error().message << "\n" << page_state(driver);
  // The hour is taken in the page at the moment of the click, so the expected title follows the
  // same clock as the application, even when the test runs close to a boundary.
  const int hour = pressed->at("hour").get<int>();
  // Hours 0 to 11 are the morning, 12 to 16 the afternoon and 17 to 23 the evening. At 16:59 the
  // hour is 16 and the title still the afternoon's.
  const std::string want = hour < 12   ? "Morning Check-in"
                           : hour < 17 ? "Afternoon Check-in"
                                       : "Evening Check-in";
  auto dialog = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"]');"
      "return d ? d.getAttribute('aria-label') : null;");
  ASSERT_TRUE(dialog) << dialog.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*dialog, want);

  run(driver,
      "[...document.querySelectorAll('[role=\"dialog\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Save Check-in').click();");
  // The dialog must be gone first: its own texts are not to be confused with the row's. After that
  // the row has to show the saved state instead of the question.
  auto row = driver.wait_for(
      "if (document.querySelector('[role=\"dialog\"]')) return null;"
      "const r = document.querySelector('[data-testid=\"checkin-row\"]');"
      "return r && r.textContent.includes('Check-in saved') ? r.textContent : null;");
  ASSERT_TRUE(row) << row.error().message << "\n" << page_state(driver);
  EXPECT_NE(row->get<std::string>().find("just now"), std::string::npos) << *row;
  run(driver,
      "document.querySelector('[data-testid=\"checkin-row\"]').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "today-checkin-saved");
}

TEST_F(UiPages, TodayMirrorsASessionRunningOnTheLaptopInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "sync-status", "/today");
  // Reads the status, how politely it is announced, and for each button its text and whether it
  // holds an icon. The icon is a separate value because a missing drawing would not change the
  // text.
  auto remote = driver.wait_for(
      "const v = document.querySelector('[data-view=\"focus-remote\"]');"
      "if (!v) return null;"
      "const status = v.querySelector('[role=\"status\"]');"
      "return {status: status.textContent.replace(/\\s+/g, ' ').trim(),"
      "        live: status.getAttribute('aria-live'),"
      "        buttons: [...v.querySelectorAll('button')].map((b) => ["
      "          b.textContent.trim(), !!b.querySelector('svg')])};",
      30s);
  ASSERT_TRUE(remote) << remote.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*remote, (json{{"status", "Running on Laptop"},
                           {"live", "polite"},
                           {"buttons", json::array({json::array({"Pause", true}),
                                                    json::array({"Done", true})})}}));
  // No local session: the sticky card stays away.
  EXPECT_EQ(
      run(driver, "return !!document.querySelector('[data-testid=\"current-session-card\"]');"),
      false);
  run(driver,
      "document.querySelector('[data-view=\"focus-remote\"]').scrollIntoView({block: 'center'});");
  // The card was scrolled into view just before, so images that load only when seen have been
  // asked for by now.
  expect_images_loaded(driver);
  shoot_both_themes(driver, "today-remote-session");
}

// Animations run at their own length unless the desktop asks for reduced motion; WebKitGTK
// takes that from GTK's animation setting.
TEST_F(UiPages, ReducedMotionShortensAnimations) {
  // Reduces what the probe reports to a pair: the length of one turn in milliseconds and the
  // number of runs. A value that is missing becomes null, so it shows in the comparison.
  const auto spin = [](WebDriver& driver) {
    const json seen = run(driver, kSpinProbe);
    return json::array({seen.value("ms", json()), seen.value("runs", json())});
  };

  open(*s_driver, *s_server, "/today");
  // The ordinary browser comes first as the reference: without it, a probe that never sees an
  // animation at full length would go unnoticed.
  EXPECT_EQ(spin(*s_driver), json::array({1000, "infinite"}));

  // Declared before the second browser, so it is destroyed after it: the settings folder exists
  // for as long as that browser runs.
  TempDir config;
  std::filesystem::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The text is copied, because the pointer from getenv need not stay valid once setenv has
  // changed the variable.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The variable has to be set at this moment only, since the new processes get their environment
  // when they start. The suite's own browser was started earlier and is not touched.
  auto reduced = start_browser();
  // Put back before the assertion below, so that a browser that failed to start does not leave the
  // changed variable to later tests. A variable that was unset is unset again, which differs from
  // an empty one.
  if (saved)
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(reduced);

  open(*reduced, *s_server, "/today");
  // The animation still runs, but once and for a hundredth of a millisecond, so code that waits
  // for its end is not left waiting.
  EXPECT_EQ(spin(*reduced), json::array({0.01, "1"}));
  // TearDown checks the suite's browser only, so the page in this second one is checked here,
  // before its session ends with the test.
  expect_images_loaded(*reduced);
}

TEST_F(UiPages, TrophiesCabinetAndHistoryTabInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "trophies", "/trophies");
  // The badge's name and its status are joined into one string per card. The comparison then
  // covers the order, the names and the words that tell a locked badge from an unlocked one.
  auto cards = driver.wait_for(
      "const c = [...document.querySelectorAll('[data-testid=\"badge-card\"]')];"
      "return c.length === 10 ? c.map((e) => "
      "  e.querySelector('[data-testid=\"badge-name\"]').textContent + "
      "  e.querySelector('[data-testid=\"badge-status\"]').textContent) : null;",
      30s);
  ASSERT_TRUE(cards) << cards.error().message << "\n" << page_state(driver);
  // 640 minutes, 31 tasks and a 9-day streak: the bronze tiers of three families are behind.
  EXPECT_EQ(
      *cards,
      json::array(
          {"First Sit-Down, unlocked", "Early Bird, unlocked", "Night Owl, unlocked",
           "Rest Counts Too, locked, click for details",
           "You Keep Coming Back, locked, click for details",
           "Lost in It, locked, click for details", "Hours That Add Up, locked, click for details",
           "One at a Time, locked, click for details", "Showing Up, locked, click for details",
           "Growing Into It, locked, click for details"}));
  expect_images_loaded(driver);
  shoot_both_themes(driver, "trophies");
  run(driver, "document.getElementById('milestones-title').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "trophies-milestones");
  // The badge is addressed by its id and not by its text, since the tiers of one family have much
  // in common.
  run(driver, "document.querySelector('[data-badge=\"task-titan-silver\"]').click();");
  auto dialog = driver.wait_for(
      "const d = "
      "document.querySelector('[role=\"dialog\"][aria-labelledby=\"badge-dialog-title\"]');"
      "return d ? d.textContent : null;");
  ASSERT_TRUE(dialog) << dialog.error().message << "\n" << page_state(driver);
  // The progress in the dialog comes from the scenario's 31 finished tasks, set against the 100
  // that this tier asks for.
  EXPECT_NE(dialog->get<std::string>().find("31 / 100"), std::string::npos) << dialog->dump();
  shoot_both_themes(driver, "trophies-badge-dialog");

  // Opened by address, which also shows that the tab in the query is honoured at a fresh start.
  open(driver, *s_server, "/trophies?tab=history");
  // Two signs are waited for, the chart and the peak time, since the tab's parts need not fill at
  // the same moment. Text and cell count are then read together.
  auto history = driver.wait_for(
      "const t = document.querySelector('[data-testid=\"history-tab\"]');"
      "if (!t || !t.querySelector('[aria-label=\"Focus minutes for the last 14 days\"]')) "
      "return null;"
      "if (!t.textContent.includes('Peak Productive')) return null;"
      "return {text: t.textContent,"
      "  cells: t.querySelectorAll('[data-testid=\"calendar-day\"], "
      "[data-testid=\"calendar-blank\"]').length};",
      30s);
  ASSERT_TRUE(history) << history.error().message << "\n" << page_state(driver);
  // Days and blanks are counted together, so the total stays 42 whatever the length of the month
  // and the weekday it begins on.
  EXPECT_EQ((*history)["cells"], 42);
  const auto text = (*history)["text"].get<std::string>();
  for (const char* expected : {"Focus, last 14 days", "Statistics", "Daily Quests", "Mood & Energy",
                               "Insights", "Mood Trend"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  shoot_both_themes(driver, "trophies-history");
  run(driver, "document.getElementById('insights-title').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "trophies-history-insights");
  run(driver, "document.getElementById('statistics-title').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "trophies-history-statistics");
  // Both the window and the main content are scrolled, so the end is reached whichever of the two
  // is the scrolling one; a position beyond the end is cut to the end.
  run(driver,
      "window.scrollTo(0, document.body.scrollHeight);"
      "document.querySelector('#main-content')?.scrollTo(0, 1e6);");
  shoot_both_themes(driver, "trophies-history-end");

  // Goes back to the top before switching, so that the shots of the other view do not begin in the
  // middle of the page.
  run(driver,
      "window.scrollTo(0, 0); document.querySelector('#main-content')?.scrollTo(0, 0);"
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
      "'Sessions').click();");
  auto sessions = driver.wait_for(
      "const s = document.querySelector('[data-testid=\"sessions-summary\"]');"
      "return s ? s.textContent : null;");
  ASSERT_TRUE(sessions) << sessions.error().message << "\n" << page_state(driver);
  // The sum shows the form for times above an hour: 2h 13m stands for 133 minutes over the four
  // sessions.
  EXPECT_EQ(*sessions, "4 sessions · 2h 13m total");
  shoot_both_themes(driver, "trophies-history-sessions");
}

// Clicks the first button whose text holds `text`.
void click_containing(WebDriver& driver, const std::string& text) {
  // Unlike click_button, this waits up to 30 seconds and accepts a part of the text, so it suits
  // buttons with more words than the one looked for. The first match in document order is taken.
  // The text is written into the script as JSON, which handles quotes and other special
  // characters.
  auto clicked = driver.wait_for(
      "const b = [...document.querySelectorAll('button')]"
      "  .find((b) => b.textContent.includes(" +
          json(text).dump() +
          "));"
          "if (!b) return null; b.click(); return true;",
      30s);
  ASSERT_TRUE(clicked) << text << "\n" << page_state(driver);
}

TEST_F(UiPages, TheStickyHeaderIsOpaqueAndTheRunningCardStaysBelowIt) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-running", "/today");
  // The card exists only while a session runs, so its presence tells that the scenario's session
  // has loaded.
  auto card = driver.wait_for(
      "return document.querySelector('[data-testid=\"current-session-card\"]') ? true : null;",
      30s);
  ASSERT_TRUE(card) << page_state(driver);
  // The page taller than the window, so that it scrolls under the header.
  run(driver,
      "const pad = document.createElement('div'); pad.style.height = '2000px';"
      "document.getElementById('main-content').appendChild(pad);"
      "window.scrollTo(0, 600);");
  settle(driver);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    run(driver, "document.documentElement.classList.toggle('dark', arguments[0]);",
        json::array({dark}));
    settle(driver);
    // Computed colours are written as "rgba" when they are not fully opaque, which is what the
    // first value looks for. The second compares the card's top with the header's bottom, and the
    // third proves that the page was really scrolled, without which the other two would say
    // little.
    const json placed =
        run(driver,
            "const h = document.querySelector('.frame-header').getBoundingClientRect();"
            "const c = document.querySelector('[data-testid=\"current-session-card\"]')"
            "  .getBoundingClientRect();"
            "return {alpha: getComputedStyle(document.querySelector('.frame-header'))"
            "  .backgroundColor.startsWith('rgba') ? 'see-through' : 'opaque',"
            "  clear: c.top >= h.bottom, scrolled: window.scrollY > 0};");
    EXPECT_EQ(placed, (json{{"alpha", "opaque"}, {"clear", true}, {"scrolled", true}}));
  }
  // The helper below sets the theme itself; the class is removed here so that it starts from the
  // ordinary state.
  run(driver, "document.documentElement.classList.remove('dark');");
  shoot_both_themes(driver, "today-running-scrolled");
}

// The start moves an inbox task into today on the back end; this window lists it there at once.
TEST_F(UiPages, AFocusStartedFromTheInboxListsItsTaskInTodayInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-start-inbox", "/today");
  // The button is searched inside the task's own card, because other tasks offer a button of the
  // same name.
  auto started = driver.wait_for(
      "const card = document.querySelector('[role=\"article\"][aria-label=\"Water the plants\"]');"
      "const b = card && card.querySelector('button[aria-label=\"Start focus session\"]');"
      "if (!b) return null; b.click(); return true;",
      30s);
  ASSERT_TRUE(started) << started.error().message << "\n" << page_state(driver);
  auto chose = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Start focus session\"]');"
      "const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent === '25m');"
      "if (!b) return null; b.click(); return true;");
  ASSERT_TRUE(chose) << chose.error().message << "\n" << page_state(driver);
  // A row that is there but not yet marked as running gives false, so the wait goes on until both
  // the move and the running state have arrived.
  auto row = driver.wait_for(
      "const r = document.querySelector('#main-content .row[data-task-id=\"plants\"]');"
      "return r ? r.classList.contains('running') : null;",
      30s);
  ASSERT_TRUE(row) << row.error().message << "\n" << page_state(driver);
  EXPECT_EQ(*row, true);
  // The hint for an empty day must be gone as well: the list and the hint are separate parts of
  // the page and could disagree.
  EXPECT_EQ(run(driver, "return document.body.textContent.includes('Nothing on today yet');"),
            false);
  shoot_both_themes(driver, "today-started-from-inbox");
}

TEST_F(UiPages, TheExportDialogHoldsThePageAndItsDeleteStepInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-tasks", "/settings");
  click_containing(driver, "Export Your Data");
  shoot_dialog(driver, "Export Data", "export-dialog");
  // The page behind the dialog does not scroll while it is open.
  EXPECT_EQ(run(driver, "return getComputedStyle(document.documentElement).overflow;"), "hidden");
  // The second step stays in the same dialog under the same label. It is opened and photographed,
  // then left by Cancel, so nothing is deleted.
  click_containing(driver, "Delete All Data");
  shoot_dialog(driver, "Export Data", "export-delete");
  click_containing(driver, "Cancel");
  // Cancel has led back to the dialog's first step; the dialog itself is closed by its own button.
  click_button(driver, "Close");
  // Closing has to release the page too: if the overflow stayed hidden, the page would look normal
  // but could no longer be scrolled.
  auto released = driver.wait_for(
      "return !document.querySelector('[aria-label=\"Export Data\"]') &&"
      "  getComputedStyle(document.documentElement).overflow !== 'hidden' || null;");
  EXPECT_TRUE(released) << page_state(driver);
}

TEST_F(UiPages, ASignInWhoseBrowserFailedShowsItsLinkAtOnceInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "signed-out", "/today");
  click_containing(driver, "Continue with Google");
  // The events are sent from a timer, so this script returns first and the page has taken in the
  // click. The address comes before the failure, the order in which the page then has both a link
  // to show and a reason to show it.
  run(driver,
      "const b = window.__harness.bridge;"
      "setTimeout(() => {"
      "  b.emitEvent('oauth-auth-url', 'http://127.0.0.1:19284/auth?state=abc');"
      "  b.emitEvent('oauth-browser-failed', \"Couldn't open a web browser. Install one, or set "
      "your default browser, then try again.\");"
      "}, 100);");
  // Waits far less than a sign-in would take to time out, since the link has to appear in answer
  // to the failure.
  auto link = driver.wait_for(
      "const l = document.querySelector('[data-testid=\"auth-link\"]');"
      "return l ? l.textContent : null;");
  ASSERT_TRUE(link) << link.error().message << "\n" << page_state(driver);
  EXPECT_NE(link->get<std::string>().find("Copy link"), std::string::npos);
  shoot_both_themes(driver, "sign-in-no-browser");
  // Leaves the pending sign-in, so the page is not still waiting when the test ends.
  click_containing(driver, "Cancel");
}

TEST_F(UiPages, TheEditDialogOffersMakeRecurringInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-tasks", "/today");
  auto ready = driver.wait_for(
      "return document.body.textContent.includes('Write the quarterly report') || null;", 30s);
  ASSERT_TRUE(ready) << page_state(driver);
  click_button(driver, "Edit Write the quarterly report");
  shoot_dialog(driver, "Edit task", "task-edit-with-repeat");
  // The button and the section it opens carry the same words. The button is found by its text
  // here, the section by its label in the wait that follows.
  run(driver,
      "[...document.querySelectorAll('[role=\"dialog\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Make recurring').click();");
  auto section = driver.wait_for(
      "return document.querySelector('[role=\"dialog\"] [aria-label=\"Make recurring\"]') ? "
      "true : null;");
  ASSERT_TRUE(section) << page_state(driver);
  run(driver,
      "document.querySelector('[role=\"dialog\"] [aria-label=\"Make recurring\"]')"
      "  .scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "task-edit-recurring");
  ASSERT_TRUE(driver.press_keys({kEscape}));
}

// Brings an element to the top of its scrolling pane, just below the page's sticky header.
void to_top(WebDriver& driver, const std::string& selector) {
  // Scrolls the element to the top and then moves its nearest scrolling ancestor back by the
  // header's bottom edge plus 12 px. With a header that ends at 64 px this is 76 px. The header is
  // measured, since its height changes with the text scale; without one, the 12 px remain as a
  // margin.
  run(driver,
      "const e = document.querySelector(arguments[0]); e.scrollIntoView({block: 'start'});"
      "let s = e.parentElement;"
      "while (s && !(s.scrollHeight > s.clientHeight && "
      "              getComputedStyle(s).overflowY !== 'visible')) s = s.parentElement;"
      "const header = document.querySelector('.frame-header');"
      "(s || document.scrollingElement).scrollBy(0, "
      "  -(header ? header.getBoundingClientRect().bottom + 12 : 12));",
      json::array({selector}));
}

// Each card of the settings page with its options open, from its top, and from its end when it
// is taller than the window.
TEST_F(UiPages, EverySettingsCardAtTheSmallestWindowInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "settings-all", "/settings");
  // Besides the 13 cards, a medication and the reminder options must be there: these two fill in
  // later and would change the heights of their cards during the shots.
  auto cards = driver.wait_for(
      "const c = [...document.querySelectorAll('[data-card]')].map((e) => e.dataset.card);"
      "return c.length === 13 && document.querySelector('[data-testid=\"medication-card\"]') &&"
      "  document.querySelector('[data-testid=\"reminder-options\"]') ? c : null;",
      30s);
  ASSERT_TRUE(cards) << cards.error().message << "\n" << page_state(driver);
  // The notification test's failure: one outcome, and the details under the button.
  run(driver,
      "[...document.querySelectorAll('[data-testid=\"notification-diagnostics\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Test').click();");
  auto details = driver.wait_for(
      "const d = document.querySelector('[data-testid=\"diagnosis-details\"]');"
      "return d ? d.textContent : null;");
  ASSERT_TRUE(details) << details.error().message << "\n" << page_state(driver);
  // The message must not name a desktop environment, so that it holds for users of any other.
  EXPECT_EQ(details->get<std::string>().find("GNOME"), std::string::npos) << details->dump();
  to_top(driver, "[data-card=\"reminders\"]");
  shoot_both_themes(driver, "settings-notification-failed");
  // The toast would stand over every card after it.
  run(driver,
      "document.querySelectorAll('button[aria-label=\"Dismiss\"]').forEach((b) => b.click());");
  auto gone =
      driver.wait_for("return !document.querySelector('button[aria-label=\"Dismiss\"]') || null;");
  EXPECT_TRUE(gone) << page_state(driver);
  // The cards' own names, as the page gave them, drive the loop, the selectors and the names of
  // the shots. A card without trouble costs one pair of shots, a tall one two.
  for (const auto& card : *cards) {
    const std::string name = card.get<std::string>();
    SCOPED_TRACE(name);
    const std::string selector = "[data-card=\"" + name + "\"]";
    to_top(driver, selector);
    shoot_both_themes(driver, "settings-card-" + name);
    // Measured after the card was moved to the top. A bottom edge below the window means that part
    // of the card was not in the first shots.
    const json tall = run(driver,
                          "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return r.bottom > innerHeight;",
                          json::array({selector}));
    if (tall == true) {
      run(driver, "document.querySelector(arguments[0]).scrollIntoView({block: 'end'});",
          json::array({selector}));
      shoot_both_themes(driver, "settings-card-" + name + "-end");
    }
  }
}

// The first start's wizard, step by step.
TEST_F(UiPages, SetupWizardStepsInBothThemes) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  // The wizard appears only without this flag, and earlier tests have set it in the same storage.
  // The page is then opened again, so that the application starts without it.
  run(driver, "localStorage.removeItem('lumenwick-onboarding-complete');");
  open(driver, *s_server, "/today");
  // The heading that identifies a step, the name of its shots and the button that leads on. The
  // order is the wizard's own.
  const struct {
    const char* heading;
    const char* shot;
    const char* next;
  } steps[] = {
      {"Welcome to Lumenwick", "setup-wizard-welcome", "Continue"},
      {"Quick Preferences", "setup-wizard-preferences", "Done"},
      {"You're All Set!", "setup-wizard-done", "Start Using Lumenwick"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.heading);
    // The dialog keeps its label through all the steps, so the heading tells them apart. This also
    // keeps the loop from clicking before the next step has replaced the last one.
    auto shown = driver.wait_for(
        "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Setup Wizard\"]');"
        "return d && d.querySelector('h2').textContent.trim() === " +
            json(step.heading).dump() + " || null;",
        30s);
    ASSERT_TRUE(shown) << shown.error().message << "\n" << page_state(driver);
    shoot_both_themes(driver, step.shot);
    click_button(driver, step.next);
  }
  auto closed = driver.wait_for("return !document.querySelector('[role=\"dialog\"]') || null;");
  EXPECT_TRUE(closed) << page_state(driver);
}

TEST_F(UiPages, EncryptionScreensInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  // Waits for the page's first heading to read exactly as given. It records a failure without
  // ending the test, so the later screens are still tried.
  const auto shows = [&](const std::string& heading) {
    auto h = driver.wait_for(
        "const h = document.querySelector('h1');"
        "return h && h.textContent.trim() === " +
            json(heading).dump() + " || null;",
        30s);
    EXPECT_TRUE(h) << heading << "\n" << page_state(driver);
  };
  open_scenario(driver, *s_server, "encryption-setup", "/today");
  shows("End-to-End Encryption");
  // A user signed in with the wrong account has a way back.
  auto offer = driver.wait_for(
      "const p = document.querySelector('.account-line');"
      "return p && p.querySelector('button') && p.textContent.includes('ada@example.com') ? "
      "  p.textContent.replace(/\\s+/g, ' ').trim() : null;");
  ASSERT_TRUE(offer) << page_state(driver);
  EXPECT_EQ(*offer, "Signed in as ada@example.com. Not your account? Sign out");
  shoot_both_themes(driver, "encryption-intro");
  // From here on, each screen is reached by the button of the one before, so the order of these
  // calls is the order of the set-up.
  click_button(driver, "Set Up Encryption");
  shows("Save Your Recovery Key");
  shoot_both_themes(driver, "encryption-key");
  click_button(driver, "I've Saved It. Continue");
  shows("Confirm Your Recovery Key");
  shoot_both_themes(driver, "encryption-confirm");

  // The second scenario starts over from an address: a key that exists already leads to another
  // first screen than a new account.
  open_scenario(driver, *s_server, "encryption-import", "/today");
  shows("Enter Recovery Key");
  shoot_both_themes(driver, "encryption-import");
  // Choosing to start fresh must ask before it does anything. The question is photographed and the
  // test ends there, without an answer.
  click_button(driver, "start fresh");
  shoot_dialog(driver, "Start fresh", "encryption-start-fresh");
}

// The running session's panel, its fullscreen overlay, and the dialogs it opens.
TEST_F(UiPages, FocusPanelItsOverlayAndItsDialogsInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-running", "/today");
  // The panel's fullscreen button is the sign that the running session has loaded.
  auto panel = driver.wait_for(
      "return document.querySelector('button[aria-label=\"Fullscreen\"]') ? true : null;", 30s);
  ASSERT_TRUE(panel) << panel.error().message << "\n" << page_state(driver);
  shoot_both_themes(driver, "focus-panel");
  click_button(driver, "Fullscreen");
  // The button has changed its name, so the overlay is open and drawn before its shots.
  auto full = driver.wait_for(
      "return document.querySelector('button[aria-label=\"Exit fullscreen\"]') ? true : null;");
  ASSERT_TRUE(full) << page_state(driver);
  shoot_both_themes(driver, "focus-fullscreen");
  // By keys alone: Tab goes round the overlay's own buttons, never onto the covered page, and
  // Escape leaves it with the focus on the button that opens it again.
  ASSERT_TRUE(driver.press_keys({kShift}));
  // More presses than one, so that the focus passes from button to button and round again. After
  // each one the active element must still lie inside the overlay.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(driver.press_keys({kTab}));
    EXPECT_EQ(run(driver,
                  "return !!document.activeElement.closest('[role=\"dialog\"]"
                  "[data-view=\"focus-fullscreen\"]');"),
              true)
        << i << ": " << run(driver, "return document.activeElement.outerHTML.slice(0, 200);");
  }
  ASSERT_TRUE(driver.press_keys({kEscape}));
  // Two things are asked for together, the overlay's removal and the focus on the button that
  // opens it, because the focus can follow a moment after the overlay has gone.
  auto left = driver.wait_for(
      "return !document.querySelector('[data-view=\"focus-fullscreen\"]') && "
      "  document.activeElement.getAttribute('aria-label') === 'Fullscreen' || null;");
  ASSERT_TRUE(left) << run(driver, "return document.activeElement.outerHTML.slice(0, 200);");

  // The button is searched within the compact panel, since other parts of the page can have a
  // "Done" of their own. Ending before the target asks first, and Escape keeps the session running
  // for the steps below.
  run(driver,
      "[...document.querySelectorAll('[data-view=\"focus-compact\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Done').click();");
  shoot_dialog(driver, "Stop early confirmation", "focus-stop-early");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  // A capture during a session goes to the parking lot, which shows a long name whole and
  // leaves the session's Done reachable.
  click_button(driver, "Ctrl+Space Quick capture");
  auto parked = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Parking Lot\"]');"
      "const f = d && d.querySelector('input');"
      "if (!f) return null;"
      "f.value = 'Buy birthday present for Sam and wrap it before the party on Saturday';"
      "f.dispatchEvent(new Event('input', {bubbles: true}));"
      "d.querySelector('button[type=\"submit\"]').click();"
      "return true;");
  ASSERT_TRUE(parked) << page_state(driver);
  // Compares the rectangles of the dialog and of the elements marked to be kept clear. Two
  // rectangles overlap when each begins before the other ends, both across and down. Elements
  // without a width are not shown and are left out.
  auto apart = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"][aria-label=\"Parking Lot\"]');"
      "const name = d && [...d.querySelectorAll('li span')].find((s) => "
      "s.textContent.startsWith('Buy'));"
      "if (!name) return null;"
      "const end = [...document.querySelectorAll('[data-keep-clear]')]"
      "  .map((b) => b.getBoundingClientRect()).filter((r) => r.width > 0);"
      "const p = d.getBoundingClientRect();"
      "const covers = end.some((r) => r.left < p.right && p.left < r.right && r.top < p.bottom && "
      "  p.top < r.bottom);"
      // Under a larger text the name's width is a fraction, which scrollWidth rounds up.
      "return {covers, whole: name.scrollWidth <= name.clientWidth + 1, ends: end.length > 0};");
  ASSERT_TRUE(apart) << page_state(driver);
  // `ends` proves that there was something to keep clear. Without it, a page that lost the marked
  // elements would report no overlap and pass.
  EXPECT_EQ(*apart, (json{{"covers", false}, {"whole", true}, {"ends", true}})) << apart->dump();
  shoot_dialog(driver, "Parking Lot", "parking-lot");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  // Starting another task while one runs asks first.
  auto started = driver.wait_for(
      "const card = document.querySelector('[role=\"article\"][aria-label=\"Water the plants\"]');"
      "const b = card && card.querySelector('button[aria-label=\"Start focus session\"]');"
      "if (!b) return null; b.click(); return true;");
  ASSERT_TRUE(started) << started.error().message << "\n" << page_state(driver);
  // Any dialog is accepted here. The click must not switch the session straight away, and the
  // shots below show the question that came.
  auto asked = driver.wait_for(
      "const d = document.querySelector('[role=\"dialog\"]');"
      "return d ? d.getAttribute('aria-label') : null;");
  ASSERT_TRUE(asked) << asked.error().message << "\n" << page_state(driver);
  shoot_both_themes(driver, "focus-switch-task");
  ASSERT_TRUE(driver.press_keys({kEscape}));

  // The second half uses a session past its target. The same "Done" then leads to another dialog,
  // which asks about the extra time instead of an early end.
  open_scenario(driver, *s_server, "today-overrun", "/today");
  auto over = driver.wait_for(
      "const b = [...document.querySelectorAll('[data-view=\"focus-compact\"] button')]"
      "  .find((x) => x.textContent.trim() === 'Done');"
      "return b && document.body.textContent.includes('over time') ? true : null;",
      30s);
  ASSERT_TRUE(over) << page_state(driver);
  shoot_both_themes(driver, "focus-panel-overrun");
  run(driver,
      "[...document.querySelectorAll('[data-view=\"focus-compact\"] button')]"
      "  .find((b) => b.textContent.trim() === 'Done').click();");
  shoot_dialog(driver, "Log overrun time", "focus-log-overrun");
  ASSERT_TRUE(driver.press_keys({kEscape}));
}

// "Connect" with no browser to open: the consent link to copy, and the way out.
constexpr const char* kEnter = "\xEE\x80\x87";  // U+E007

// What has the keyboard focus: "page heading", "body", or its tag and its name.
constexpr const char* kFocused =
    "const a = document.activeElement;"
    "if (!a || a === document.body) return 'body';"
    "if (a.matches('.frame-header h1')) return 'page heading';"
    "return a.tagName + ':' + (a.getAttribute('aria-label') || "
    "  a.textContent.replace(/\\s+/g, ' ').trim()).slice(0, 60);";

// Focuses the button of that name or text inside `scope` (a selector) by script, then presses
// Enter on it as a user would.
void press_button(WebDriver& driver, const std::string& scope, const std::string& name) {
  // Selector and name are written into the script as JSON, which quotes them. The button is looked
  // for in the given scope and has to accept the focus before the wait succeeds; a button that
  // cannot take it runs into the timeout instead of sending Enter elsewhere.
  auto focused = driver.wait_for(
      "const s = document.querySelector(" + json(scope).dump() + "), n = " + json(name).dump() +
          ";"
          "const b = s && [...s.querySelectorAll('button')].find((b) => "
          "  b.getAttribute('aria-label') === n || b.textContent.trim() === n);"
          "if (!b) return null;"
          "b.focus();"
          "return document.activeElement === b || null;",
      30s);
  ASSERT_TRUE(focused) << name << "\n" << page_state(driver);
  // Enter goes to whatever has the focus, so the press counts as a real activation by keyboard,
  // with the focus on the button when it disappears.
  ASSERT_TRUE(driver.press_keys({kEnter})) << name;
}

// By keys alone through the first start's wizard: each step's button goes with its step, and the
// focus lands on the next step's heading, then on the page's once the wizard is done; Tab goes on
// from there.
TEST_F(UiPages, TheWizardsStepsHandTheKeyboardFocusOn) {
  auto& driver = *s_driver;
  open(driver, *s_server, "/today");
  run(driver, "localStorage.removeItem('lumenwick-onboarding-complete');");
  open(driver, *s_server, "/today");
  const std::string wizard = "[role=\"dialog\"][aria-label=\"Setup Wizard\"]";
  ASSERT_TRUE(
      driver.wait_for("return !!document.querySelector(" + json(wizard).dump() + ") || null;", 30s))
      << page_state(driver);
  settle(driver);
  ASSERT_TRUE(driver.press_keys({kShift}));  // gives the view the keyboard focus
  // For each step: the button to press, where the focus must be afterwards, and where one more Tab
  // must lead. The places are written in the form that kFocused returns.
  const struct {
    const char* press;
    const char* lands;
    const char* tab;
  } steps[] = {
      {"Continue", "H2:Quick Preferences", "BUTTON:Customize"},
      {"Done", "H2:You're All Set!", "BUTTON:Start Using Lumenwick"},
      {"Start Using Lumenwick", "page heading", "BUTTON:+ Add a task"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.press);
    press_button(driver, wizard, step.press);
    // The pressed button vanishes with its step, and the focus can pass through the body on its
    // way. The wait therefore accepts anything but the body and a button; which element it is, the
    // next comparison decides.
    auto landed = driver.wait_for(
        "const a = document.activeElement;"
        "return a && a !== document.body && !a.closest('button') || null;",
        10s);
    EXPECT_TRUE(landed) << run(driver, kFocused);
    EXPECT_EQ(run(driver, kFocused), step.lands);
    // Tab from the new place shows that the focus is really there for the keyboard and that the
    // order goes on from it, not from the start of the document.
    ASSERT_TRUE(driver.press_keys({kTab}));
    EXPECT_EQ(run(driver, kFocused), step.tab);
  }
  EXPECT_EQ(run(driver, "return !document.querySelector(arguments[0]);", json::array({wizard})),
            true);
}

// By keys alone: a session started from a task's card, then the fullscreen view entered and left
// by its button. The focus is never left on the page's body, and Tab goes on from where it is.
TEST_F(UiPages, AStartedSessionAndLeftFullscreenKeepTheKeyboardFocus) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "today-start-inbox", "/today");
  const std::string card = "[role=\"article\"][aria-label=\"Water the plants\"]";
  ASSERT_TRUE(
      driver.wait_for("return !!document.querySelector(" + json(card).dump() + ") || null;", 30s))
      << page_state(driver);
  settle(driver);
  ASSERT_TRUE(driver.press_keys({kShift}));
  // Both presses go by the keyboard. Each one removes the element that had the focus, which is the
  // situation this test is about.
  press_button(driver, card, "Start focus session");
  press_button(driver, "[role=\"dialog\"][aria-label=\"Start focus session\"]", "25m");
  // The session counts as started when the dialog has closed and the panel's fullscreen button is
  // there.
  ASSERT_TRUE(
      driver.wait_for("return !document.querySelector('[role=\"dialog\"]') && "
                      "  !!document.querySelector('button[aria-label=\"Fullscreen\"]') || null;",
                      30s))
      << page_state(driver);
  settle(driver);
  // Where exactly the focus lands is left open. It must not be lost to the body, nor stay on a
  // button for starting the session that has just begun.
  const auto started = run(driver, kFocused);
  EXPECT_NE(started, "body");
  EXPECT_NE(started, "BUTTON:Start focus session");
  ASSERT_TRUE(driver.press_keys({kTab}));
  const auto next = run(driver, kFocused);
  EXPECT_NE(next, "body");
  // The skip link is the first stop of the document. Reaching it would mean that the order had
  // begun again from the top.
  EXPECT_NE(next, "A:Skip to main content") << "after " << started;

  press_button(driver, "[data-view=\"focus-compact\"]", "Fullscreen");
  ASSERT_TRUE(
      driver.wait_for("return !!document.querySelector('[data-view=\"focus-fullscreen\"]') "
                      "|| null;"))
      << page_state(driver);
  // Leaves by the overlay's own button, where the test of the panel above leaves by Escape; both
  // ways have to return the focus.
  press_button(driver, "[data-view=\"focus-fullscreen\"]", "Exit fullscreen");
  ASSERT_TRUE(driver.wait_for(
      "return !document.querySelector('[data-view=\"focus-fullscreen\"]') || null;"))
      << page_state(driver);
  // The focus returns to the button that opened the overlay, so the same key could open it again.
  EXPECT_EQ(run(driver, kFocused), "BUTTON:Fullscreen");
  ASSERT_TRUE(driver.press_keys({kTab}));
  const auto after = run(driver, kFocused);
  EXPECT_NE(after, "body");
  EXPECT_NE(after, "A:Skip to main content");
}

TEST_F(UiPages, CalendarConnectWithoutABrowserShowsItsLinkInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "calendar-connect", "/settings");
  // Finds, scrolls to and clicks the button in one step. Its text must be exactly "Connect", which
  // a connected calendar would not show.
  auto connect = driver.wait_for(
      "const c = document.querySelector('[data-testid=\"google-card\"]');"
      "const b = c && [...c.querySelectorAll('button')].find((x) => x.textContent.trim() === "
      "'Connect');"
      "if (!b) return null; b.scrollIntoView({block: 'start'}); b.click(); return true;",
      30s);
  ASSERT_TRUE(connect) << page_state(driver);
  auto link = driver.wait_for(
      "const l = document.querySelector('[data-testid=\"google-auth-link\"]');"
      "return l ? l.textContent.replace(/\\s+/g, ' ').trim() : null;");
  ASSERT_TRUE(link) << page_state(driver);
  // Compares the beginning only: the link itself follows the sentence.
  EXPECT_TRUE(link->get<std::string>().starts_with(
      "Couldn't open a web browser. Paste this link into a web browser to connect."))
      << link->dump();
  run(driver,
      "document.querySelector('[data-testid=\"google-card\"]').scrollIntoView({block: 'center'});");
  shoot_both_themes(driver, "calendar-connect-link");
  // Cancelling has to undo both sides, which the wait below asks for together: the back end is
  // told once and the link disappears.
  click_button(driver, "Cancel");
  auto back = driver.wait_for(
      "return window.__harness.bridge.callsOf('cancel_google_oauth').length === 1 && "
      "  !document.querySelector('[data-testid=\"google-auth-link\"]') || null;");
  EXPECT_TRUE(back) << page_state(driver);
}

TEST_F(UiPages, MedicationTemplatePickerAndFormInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  open_scenario(driver, *s_server, "medication", "/settings#medication-settings");
  // The two medication cards tell that the data has loaded; the buttons for adding another are
  // clicked right after.
  auto ready = driver.wait_for(
      "return document.querySelectorAll('[data-testid=\"medication-card\"]').length === 2 || "
      "null;",
      30s);
  ASSERT_TRUE(ready) << page_state(driver);
  click_button(driver, "+ From Template");
  shoot_dialog(driver, "Choose medication template", "medication-templates");
  // The dialog or one of the elements inside it may be the scrolling part, so all of them are
  // moved to their end. Setting it on an element that does not scroll has no effect.
  run(driver,
      "const d = document.querySelector('[role=\"dialog\"]');"
      "[d, ...d.querySelectorAll('*')].forEach((e) => { e.scrollTop = e.scrollHeight; });");
  shoot_both_themes(driver, "medication-templates-end");
  // The picker gives way to the form, which has another label, so shoot_dialog waits for the
  // change by itself.
  click_button(driver, "Or create custom medication");
  shoot_dialog(driver, "Add medication", "medication-form");
  run(driver,
      "const d = document.querySelector('[role=\"dialog\"]');"
      "[d, ...d.querySelectorAll('*')].forEach((e) => { e.scrollTop = e.scrollHeight; });");
  shoot_both_themes(driver, "medication-form-end");
  click_button(driver, "Close");
}

// The popup's other two states: a paused session and one run past its target.
TEST_F(UiPages, QuickAccessShowsAPausedAndAnOverrunSessionInBothThemes) {
  auto& driver = *s_driver;
  const ForgetScenario forget(driver);
  // The scenario's name also serves as the name of the shots, so the two states do not overwrite
  // each other.
  const struct {
    const char* scenario;
    const char* status;
  } states[] = {
      {"quick-access-paused", "Paused"},
      {"quick-access-over", "Keep going"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.scenario);
    open_scenario(driver, *s_server, state.scenario, "/quick-access");
    // The task's title is the same in both scenarios; the status text is what proves that the
    // popup shows the state that was asked for.
    auto shown = driver.wait_for(
        "const p = document.querySelector('[data-view=\"quick-access\"]');"
        "return p && p.textContent.includes('Draft the essay') && p.textContent.includes(" +
            json(state.status).dump() + ") || null;",
        30s);
    ASSERT_TRUE(shown) << shown.error().message << "\n" << page_state(driver);
    shoot_both_themes(driver, state.scenario);
  }
}

}  // namespace
}  // namespace lumenwick::test
