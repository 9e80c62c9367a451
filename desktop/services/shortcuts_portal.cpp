/*
 * Binds desktop-wide shortcuts through a chain of asynchronous D-Bus calls. bind() asks for a
 * session, on_session() stores its handle, listens for presses and then asks for the shortcuts to
 * be bound, and the last answer goes to the caller's BindDone. Both calls go through request(),
 * which waits for two things: the method's own reply, which names a request object, and that
 * object's Response signal, which carries the result. A shared Pending ties the two together and
 * answers at most once. The destructor relies on m_subscriptions and m_cancel to cut off whatever
 * is still open.
 */
#include "desktop/services/shortcuts_portal.hpp"

#include <string_view>
#include <utility>

namespace lumenwick::desktop::services {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// Takes ownership of the error: the message is copied before the free, so callers must not touch
// the error afterwards. A null error, or one without a message, gives the fallback.
util::Error take(GError* error, std::string_view fallback) {
  util::Error out{error && error->message ? error->message : std::string(fallback)};
  if (error) g_error_free(error);
  return out;
}

// What a request's response code means to the user.
util::Error refused(guint32 code) {
  if (code == 1) return util::Error{"declined in the desktop's dialog"};
  return util::Error{"the desktop portal ended the request (response " + std::to_string(code) +
                     ")"};
}

// ":1.42" becomes "1_42", as the portal spells the caller in its request paths.
std::string sender_part(GDBusConnection* bus) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  // A connection without a unique name gives an empty part instead of reading through null.
  std::string part = unique && *unique == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

// Accepts both a string and an object path, since the session handle is looked up without a fixed
// type. The text is copied, so the caller may release the value. Null or another type reads as
// empty, which on_session() treats as no session.
std::string text_of(GVariant* value) {
  if (value == nullptr) return {};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  return {};
}

bool cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// One call's wait for its request object's Response.
struct ShortcutsPortal::Pending {
  // Weak, so a request still waiting does not keep the portal alive.
  std::weak_ptr<ShortcutsPortal> portal;
  // The variant is only lent for the length of the call; a handler that wants to keep it must take
  // its own reference.
  std::function<void(util::Result<GVariant*>)> answered;
  std::string path;
  guint subscription = 0;
  bool done = false;

  void finish(util::Result<GVariant*> result) {
    if (done) return;
    done = true;
    // The lock also holds the portal alive while the answer runs, which matters because the
    // handlers passed to request() capture a bare this. If the portal is already gone, the answer
    // is dropped.
    auto self = portal.lock();
    if (!self) return;
    if (subscription != 0) {
      g_dbus_connection_signal_unsubscribe(self->m_bus, subscription);
      // The id leaves the list together with the subscription, so the destructor does not
      // unsubscribe it a second time.
      std::erase(self->m_subscriptions, subscription);
      subscription = 0;
    }
    auto answer = std::move(answered);
    answer(std::move(result));
  }
};

namespace {

using PendingRef = std::shared_ptr<ShortcutsPortal::Pending>;

// Drops one subscription's reference, not the Pending itself, which the method call may still
// hold.
void free_pending(gpointer data) { delete static_cast<PendingRef*>(data); }

}  // namespace

// The constructor is private, so make_shared cannot reach it. A shared owner is required because
// request() uses weak_from_this().
std::shared_ptr<ShortcutsPortal> ShortcutsPortal::create(GDBusConnection* bus) {
  return std::shared_ptr<ShortcutsPortal>(new ShortcutsPortal(bus));
}

ShortcutsPortal::ShortcutsPortal(GDBusConnection* bus)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_cancel(g_cancellable_new()) {}

ShortcutsPortal::~ShortcutsPortal() {
  // Calls in flight still complete later, but with a cancelled error, and their callbacks return
  // on that without touching the portal.
  g_cancellable_cancel(m_cancel);
  for (const guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_bus, id);
  g_object_unref(m_cancel);
  g_object_unref(m_bus);
}

// Reads the interface's version property. Any reply counts as offered, whatever the number, and an
// error other than cancellation counts as not offered.
void ShortcutsPortal::probe(std::function<void(bool)> done) {
  auto* answer = new std::function<void(bool)>(std::move(done));
  g_dbus_connection_call(
      m_bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> answer(
            static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Released already here; below, the pointer is only compared with null.
        if (reply) g_variant_unref(reply);
        // A portal torn down with its caller answers nobody.
        const bool gone = cancelled(error);
        if (error) g_error_free(error);
        if (!gone) (*answer)(reply != nullptr);
      },
      answer);
}

// The token must be the handle_token inside the parameters, because the Response path is predicted
// from it. Sender ":1.42" with token "lumenwick1" gives
// "/org/freedesktop/portal/desktop/request/1_42/lumenwick1".
void ShortcutsPortal::request(const char* method, GVariant* parameters, const std::string& token,
                              std::function<void(util::Result<GVariant*>)> answered) {
  auto pending = std::make_shared<Pending>();
  pending->portal = weak_from_this();
  pending->answered = std::move(answered);
  pending->path = std::string(kPortalPath) + "/request/" + sender_part(m_bus) + "/" + token;

  // Subscribed before the call, so a quick answer is not missed.
  const auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* body, gpointer data) {
    // A copy of the reference, because finish() unsubscribes and that can free the one behind data
    // while this handler still runs.
    const PendingRef pending = *static_cast<PendingRef*>(data);
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) {
      pending->finish(std::unexpected(util::Error{"the desktop portal answered nonsense"}));
      return;
    }
    guint32 code = 0;
    GVariant* results = nullptr;
    // The "@" form hands out a new reference, so both paths below must release it, the successful
    // one only after finish() has lent it to the handler.
    g_variant_get(body, "(u@a{sv})", &code, &results);
    if (code != 0) {
      g_variant_unref(results);
      pending->finish(std::unexpected(refused(code)));
      return;
    }
    pending->finish(results);
    g_variant_unref(results);
  };
  // Used for the first path and again if the portal names another. Each subscription owns its own
  // PendingRef, which free_pending releases.
  const auto subscribe = [this, on_response](const PendingRef& pending) {
    pending->subscription = g_dbus_connection_signal_subscribe(
        m_bus, kPortalName, kRequestInterface, "Response", pending->path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, new PendingRef(pending), free_pending);
    m_subscriptions.push_back(pending->subscription);
  };
  subscribe(pending);

  struct Call {
    PendingRef pending;
    std::function<void(const PendingRef&)> resubscribe;
  };
  g_dbus_connection_call(
      m_bus, kPortalName, kPortalPath, kShortcutsInterface, method, parameters,
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          if (cancelled(error)) {
            g_error_free(error);
            return;
          }
          // A failed call will bring no Response, so the wait ends here and the signal is
          // unsubscribed.
          call->pending->finish(std::unexpected(take(error, "the desktop portal did not answer")));
          return;
        }
        const char* handle = nullptr;
        // The handle points into the reply, so the reply is released only after the path has been
        // compared and copied.
        g_variant_get(reply, "(&o)", &handle);
        // A portal older than handle tokens names its own request object: wait on that one.
        if (handle && call->pending->path != handle && !call->pending->done) {
          if (auto self = call->pending->portal.lock()) {
            // The old id has to go first, as resubscribing overwrites it. The Call's own reference
            // keeps the Pending alive in between.
            g_dbus_connection_signal_unsubscribe(self->m_bus, call->pending->subscription);
            std::erase(self->m_subscriptions, call->pending->subscription);
            call->pending->path = handle;
            call->resubscribe(call->pending);
          }
        }
        g_variant_unref(reply);
      },
      new Call{pending, subscribe});
}

void ShortcutsPortal::bind(std::vector<PortalShortcut> shortcuts, Activated activated,
                           BindDone done) {
  // Kept in members because on_session() needs them after this function has returned.
  m_shortcuts = std::move(shortcuts);
  m_activated = std::move(activated);
  m_done = std::move(done);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // The counter gives each request its own path: on a new portal the session uses "lumenwick1" and
  // the bind "lumenwick2".
  const std::string token = "lumenwick" + std::to_string(++m_next_token);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string("lumenwick"));
  request("CreateSession", g_variant_new("(a{sv})", &options), token,
          [this](util::Result<GVariant*> results) { on_session(std::move(results)); });
}

void ShortcutsPortal::on_session(util::Result<GVariant*> results) {
  const auto fail = [this](util::Error error) {
    // Emptying m_done before the call ensures that the caller is answered once, even if the
    // handler comes back into this object.
    if (auto done = std::exchange(m_done, nullptr)) done(std::unexpected(std::move(error)));
  };
  if (!results) return fail(std::move(results.error()));
  GVariant* handle = g_variant_lookup_value(*results, "session_handle", nullptr);
  m_session = text_of(handle);
  if (handle) g_variant_unref(handle);
  if (m_session.empty()) return fail(util::Error{"the desktop portal opened no session"});

  // Presses come as signals of the portal object, for this session only.
  m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
      m_bus, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
         gpointer data) {
        // A bare pointer is enough, since the destructor removes this subscription.
        auto* self = static_cast<ShortcutsPortal*>(data);
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(body, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // The signal match covers the portal object but not the session, so presses meant for
        // another session are filtered out here.
        if (self->m_session != session || !self->m_activated) return;
        self->m_activated(id);
      },
      this, nullptr));

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : m_shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(shortcut.preferred_trigger.c_str()));
    // Adding the entry consumes props, so every shortcut starts a fresh builder.
    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &props);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = "lumenwick" + std::to_string(++m_next_token);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request(
      "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", m_session.c_str(), &list, "", &options),
      token, [this](util::Result<GVariant*> bound) {
        auto done = std::exchange(m_done, nullptr);
        if (!done) return;
        if (!bound) return done(std::unexpected(std::move(bound.error())));
        std::vector<std::string> ids;
        // The portal's list is what counts, not the one asked for: three requested and two
        // accepted gives two ids. A result without the list is a success with no ids.
        GVariant* list = g_variant_lookup_value(*bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (list) {
          GVariantIter iter;
          g_variant_iter_init(&iter, list);
          const char* id = nullptr;
          while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.emplace_back(id);
          g_variant_unref(list);
        }
        done(std::move(ids));
      });
}

}  // namespace lumenwick::desktop::services
