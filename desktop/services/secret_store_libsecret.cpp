#include "desktop/services/secret_store_libsecret.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "core/util/line_sink.hpp"

namespace lumenwick::desktop {

namespace {

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::secret_store";

const SecretSchema* schema() {
  static const SecretSchema value = {
      "io.lumenwick.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

// "10 s", or "250 ms" for a limit of no whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Takes ownership of a GError and turns it into our error value.
util::Error take_error(GError* error) {
  util::Error out{error && error->message ? error->message : "secret store failure"};
  if (error) g_error_free(error);
  return out;
}

// The state of one call. It lives on the heap so that a call abandoned unfinished can keep it.
struct CallState {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;

  CallState() = default;
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;
  ~CallState() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<CallState*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Runs the call's context until the call has finished or `limit` has passed.
void wait_for(CallState& state, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, on_deadline, &expired, nullptr);
  g_source_attach(timer, state.context);
  while (!state.result && !expired) g_main_context_iteration(state.context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// The outcome of one asynchronous call: its result (null when it never finished) and whether the
// time limit cancelled it.
struct Finished {
  std::unique_ptr<CallState> state;  // null when abandoned
  bool timed_out = false;
};

// Starts one asynchronous libsecret call and runs it to its end on a private main context pushed
// as this thread's default, as libsecret's own blocking calls do: its callbacks come here whatever
// loop, if any, the thread runs. The time limit cancels it. A cancelled D-Bus call ends at once,
// so the call is awaited one more limit for its callback, which must not outlive the state it
// writes to; one that stays silent even then is abandoned with its state, costing memory rather
// than a hang.
template <typename Start>
Finished run_call(std::chrono::milliseconds limit, std::string_view what, Start&& start) {
  auto state = std::make_unique<CallState>();
  g_main_context_push_thread_default(state->context);
  start(state->cancellable, on_finished, state.get());
  wait_for(*state, limit);
  Finished out;
  if (!state->result) {
    out.timed_out = true;
    util::log_line(util::LogLevel::Warn, kLogTarget,
                   "[Keyring] No answer to " + std::string(what) + " within " +
                       duration_text(limit) + "; the call is cancelled");
    g_cancellable_cancel(state->cancellable);
    wait_for(*state, limit);
  }
  g_main_context_pop_thread_default(state->context);
  if (!state->result) {
    util::log_line(util::LogLevel::Warn, kLogTarget,
                   "[Keyring] " + std::string(what) + " did not end after its cancellation");
    (void)state.release();  // a late callback may still write into it
    return out;
  }
  out.state = std::move(state);
  return out;
}

util::Error time_out_error(std::chrono::milliseconds limit) {
  return util::Error{"The secret store did not answer within " + duration_text(limit)};
}

// Takes ownership of the error of a finished call. A call the limit cancelled reports the time-out,
// not the cancellation that followed it.
util::Error finish_error(GError* error, const Finished& call, std::chrono::milliseconds limit) {
  if (!call.timed_out) return take_error(error);
  g_error_free(error);
  return time_out_error(limit);
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds time_limit)
    : m_time_limit(time_limit) {}

util::Result<std::optional<std::string>> LibsecretSecretStore::get_within(
    std::chrono::milliseconds limit, std::string_view service, std::string_view entry) {
  const std::string service_z(service), entry_z(entry);
  auto call =
      run_call(limit, "the lookup of " + service_z + "/" + entry_z,
               [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                 secret_password_lookup(schema(), cancellable, done, data, "service",
                                        service_z.c_str(), "entry", entry_z.c_str(), nullptr);
               });
  if (!call.state) return std::unexpected(time_out_error(limit));
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_finish(call.state->result, &error);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(finish_error(error, call, limit));
  }
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::optional<std::string> out(std::in_place, data, length);
  secret_value_unref(value);  // wipes libsecret's copy
  return out;
}

util::Result<void> LibsecretSecretStore::set_within(std::chrono::milliseconds limit,
                                                    std::string_view service,
                                                    std::string_view entry, std::string_view text) {
  const std::string service_z(service), entry_z(entry);
  const std::string label = service_z + "/" + entry_z;
  // The binary form keeps texts with embedded NUL bytes whole.
  SecretValue* value =
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  auto call =
      run_call(limit, "the store of " + label,
               [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                 secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              value, cancellable, done, data, "service",
                                              service_z.c_str(), "entry", entry_z.c_str(), nullptr);
               });
  secret_value_unref(value);
  if (!call.state) return std::unexpected(time_out_error(limit));
  GError* error = nullptr;
  const gboolean stored = secret_password_store_finish(call.state->result, &error);
  if (error) return std::unexpected(finish_error(error, call, limit));
  if (!stored) return std::unexpected(util::Error{"secret store refused to store " + label});
  return {};
}

util::Result<void> LibsecretSecretStore::remove_within(std::chrono::milliseconds limit,
                                                       std::string_view service,
                                                       std::string_view entry) {
  const std::string service_z(service), entry_z(entry);
  auto call =
      run_call(limit, "the removal of " + service_z + "/" + entry_z,
               [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                 secret_password_clear(schema(), cancellable, done, data, "service",
                                       service_z.c_str(), "entry", entry_z.c_str(), nullptr);
               });
  if (!call.state) return std::unexpected(time_out_error(limit));
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  (void)secret_password_clear_finish(call.state->result, &error);
  if (error) return std::unexpected(finish_error(error, call, limit));
  return {};
}

}  // namespace lumenwick::desktop
