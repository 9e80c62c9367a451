// The portal client against the fake portal on a bus of its own: what a bind yields and how the
// portal's presses reach the caller.
#include "desktop/services/shortcuts_portal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_shortcuts_portal.hpp"

namespace lumenwick::desktop::services {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `timeout` passed; true when it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class PortalPresses : public ::testing::Test {
 protected:
  void SetUp() override {
    auto portal = test::FakeShortcutsPortal::start({.private_bus = true});
    ASSERT_TRUE(portal) << portal.error();
    m_portal = std::move(*portal);
    GError* error = nullptr;
    m_bus = g_dbus_connection_new_for_address_sync(
        m_portal->bus().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(m_bus, nullptr) << (error ? error->message : "no bus");
    m_client = ShortcutsPortal::create(m_bus);
  }
  void TearDown() override {
    m_client.reset();
    if (m_bus) g_object_unref(m_bus);
    pump();
  }

  // Binds `ids` and waits for the answer; the presses land in m_pressed.
  std::vector<std::string> bind(const std::vector<std::string>& ids) {
    std::vector<PortalShortcut> shortcuts;
    for (const auto& id : ids) shortcuts.push_back({id, "Shortcut " + id, "CTRL+SHIFT+" + id});
    std::optional<util::Result<std::vector<std::string>>> bound;
    m_client->bind(
        std::move(shortcuts), [this](const std::string& id) { m_pressed.push_back(id); },
        [&bound](util::Result<std::vector<std::string>> result) { bound = std::move(result); });
    if (!pump_until([&] { return bound.has_value(); })) return {"(no answer)"};
    if (!*bound) return {"(error) " + bound->error().message};
    return **bound;
  }

  // Waits until the portal said it sent `count` presses.
  bool sent(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto record = m_portal->wait_for("activated", 10s, pump);
      if (!record || !record->contains("activated")) return false;
    }
    return true;
  }

  std::unique_ptr<test::FakeShortcutsPortal> m_portal;
  GDBusConnection* m_bus = nullptr;
  std::shared_ptr<ShortcutsPortal> m_client;
  std::vector<std::string> m_pressed;
};

TEST_F(PortalPresses, PressesSentBackToBackEachArriveInOrder) {
  ASSERT_EQ(bind({"f", "t", "p"}), (std::vector<std::string>{"f", "t", "p"}));

  // One write: the portal reads the commands together and signals without a pause between.
  ASSERT_TRUE(m_portal->activate_back_to_back({"f", "t", "f", "p"}));
  ASSERT_TRUE(sent(4));
  EXPECT_TRUE(pump_until([&] { return m_pressed.size() >= 4; }));
  EXPECT_EQ(m_pressed, (std::vector<std::string>{"f", "t", "f", "p"}));
}

}  // namespace
}  // namespace lumenwick::desktop::services
