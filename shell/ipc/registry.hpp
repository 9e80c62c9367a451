#pragma once

// The application's commands: each one a name, a kind, an ordered list of parameters and a
// body. The dispatcher reads the parameters in their listed order, injected ones before
// arguments (the first failure answers the call), runs the body and answers with its result.
//
//   Registry registry;
//   registry.add(command("log_quick_energy", Kind::Async,
//                        params(Inject<Pool>("db"), Arg<std::int32_t>("energyScore")),
//                        [](Pool& db, std::int32_t score) -> util::Result<MoodEntry> {…}));
//   builder.commands(std::make_shared<const Registry>(std::move(registry)));
//
// A body takes T& for Inject<T>, AppHandle& for InjectApp, WindowHandle& for InjectWindow, T for
// Arg<T> and std::optional<T> for OptArg<T>. It returns util::Result<R> or R, where R is void
// (null), nlohmann::json, or a type whose Codec writes it; or Later<R> to answer afterwards.
// Arguments are read by their type's Codec; the layer that owns the type provides it. A failure
// answers with its message as a string.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/util/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/ipc/args.hpp"
#include "shell/ipc/codec.hpp"
#include "shell/ipc/message.hpp"
#include "shell/ipc/responder.hpp"

namespace lumenwick::shell::ipc {

struct Invoke;

// Sync: runs inside the dispatcher, on the GUI thread. Async: a runtime task reads the
// parameters and runs the body; the dispatcher returns at once.
enum class Kind { Sync, Async };

// Shared state of type T, looked up by its type; the key only names it in error texts.
template <typename T>
struct Inject {
  std::string_view key;
};
struct InjectApp {};
// The calling window; sync commands only (windows are the GUI thread's).
struct InjectWindow {};
// A required argument under `key`.
template <typename T>
struct Arg {
  std::string_view key;
};
// An argument that may be missing or null, both meaning no value.
template <typename T>
struct OptArg {
  std::string_view key;
};

// One parameter as a contract test compares it with its table row.
struct ParamInfo {
  enum class Source { State, App, Window, Required, Optional };
  Source source;
  std::string key;   // empty for App and Window
  std::string type;  // "int32", "uuid", "list of PauseInterval", "Pool", … (empty for App, Window)

  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

// One call as the dispatcher hands it to a command.
struct CommandCall {
  AppHandle& app;
  // The window of the calling page; null only for calls made without a page (tests).
  WindowHandle* window;
  std::string command;
  Body body;
  Responder responder;

  ArgReader args() const { return ArgReader(command, body, ArgTexts::Command); }
};

struct CommandSpec {
  std::string name;
  Kind kind;
  std::vector<ParamInfo> params;
  // Reads the parameters, runs the body and answers, on the thread it is called on.
  std::function<void(CommandCall&)> body;
};

// The answer of a command that answers after its body has returned, from any thread: a command
// that waits on the user holds no worker meanwhile. Copies share the call; the first answer
// counts, and a call whose last copy goes unanswered gets the responder's internal error.
template <typename R>
class Reply {
 public:
  explicit Reply(Responder responder) : m_responder(std::move(responder)) {}

  // R's Codec writes the value; an error answers with its message.
  void operator()(util::Result<R> result) const;

 private:
  Responder m_responder;
};

// What a body returns to answer later: the dispatcher calls `start` at once, on the body's
// thread, with the call's reply.
template <typename R>
struct Later {
  using Value = R;
  std::function<void(Reply<R>)> start;
};

// "Lumenwick is still starting; try again in a moment"; the missing state goes to the log.
util::Error state_not_managed(std::string_view command, std::string_view key);

// The label of a parameter's type: its Codec's label ("text", "list of PauseInterval"), or the
// type's own unqualified name ("Pool").
template <typename T>
std::string type_label() {
  using V = std::remove_cvref_t<T>;
  if constexpr (Labelled<V>) {
    return std::string(Codec<V>::label());
  } else {
    return unqualified_name(typeid(V));
  }
}

namespace detail {

util::Error no_window(std::string_view command);

// How each kind of parameter is described, read and handed to the body.
template <typename P>
struct Param;

template <typename T>
struct Param<Inject<T>> {
  using Held = std::shared_ptr<T>;
  static ParamInfo info(const Inject<T>& p) {
    return {ParamInfo::Source::State, std::string(p.key), type_label<T>()};
  }
  static util::Result<Held> read(const Inject<T>& p, CommandCall& call) {
    auto state = call.app.state<T>();
    if (!state) return std::unexpected(state_not_managed(call.command, p.key));
    return state;
  }
  static T& pass(Held& held) { return *held; }
};

template <>
struct Param<InjectApp> {
  using Held = AppHandle*;
  static ParamInfo info(const InjectApp&) { return {ParamInfo::Source::App, {}, {}}; }
  static util::Result<Held> read(const InjectApp&, CommandCall& call) { return &call.app; }
  static AppHandle& pass(Held held) { return *held; }
};

template <>
struct Param<InjectWindow> {
  using Held = WindowHandle*;
  static ParamInfo info(const InjectWindow&) { return {ParamInfo::Source::Window, {}, {}}; }
  static util::Result<Held> read(const InjectWindow&, CommandCall& call) {
    if (!call.window) return std::unexpected(no_window(call.command));
    return call.window;
  }
  static WindowHandle& pass(Held held) { return *held; }
};

template <typename T>
struct Param<Arg<T>> {
  static_assert(Readable<T>, "no Codec reads this argument type");
  using Held = T;
  static ParamInfo info(const Arg<T>& p) {
    return {ParamInfo::Source::Required, std::string(p.key), type_label<T>()};
  }
  static util::Result<Held> read(const Arg<T>& p, CommandCall& call) {
    return call.args().template required<Codec<T>>(p.key);
  }
  static T&& pass(Held& held) { return std::move(held); }
};

template <typename T>
struct Param<OptArg<T>> {
  static_assert(Readable<T>, "no Codec reads this argument type");
  using Held = std::optional<T>;
  static ParamInfo info(const OptArg<T>& p) {
    return {ParamInfo::Source::Optional, std::string(p.key), type_label<T>()};
  }
  static util::Result<Held> read(const OptArg<T>& p, CommandCall& call) {
    return call.args().template optional<Codec<T>>(p.key);
  }
  static std::optional<T>&& pass(Held& held) { return std::move(held); }
};

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<util::Result<T>> : std::true_type {};

// Answers with a body's successful value.
template <typename R>
void resolve_with(const Responder& responder, R&& value) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, nlohmann::json>) {
    responder.resolve(std::forward<R>(value));
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    responder.resolve(nullptr);
  } else {
    static_assert(Writable<V>, "no Codec writes this answer type");
    responder.resolve_json(Codec<V>::write(value));
  }
}

// Answers with a body's result: a value, or a util::Result of one.
template <typename R>
void answer_with(const Responder& responder, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsResult<V>::value) {
    if (!result) return responder.reject(std::move(result.error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      responder.resolve(nullptr);
    } else {
      resolve_with(responder, std::move(*result));
    }
  } else {
    resolve_with(responder, std::forward<R>(result));
  }
}

template <typename T>
struct IsLater : std::false_type {};
template <typename R>
struct IsLater<Later<R>> : std::true_type {};

template <typename Body, typename... P, std::size_t... I>
void run_call(const std::tuple<P...>& params, const Body& body, CommandCall& call,
              std::index_sequence<I...>) {
  std::tuple<std::optional<typename Param<P>::Held>...> held;
  std::optional<util::Error> failure;
  const auto read_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    using Of = Param<std::tuple_element_t<N, std::tuple<P...>>>;
    auto value = Of::read(std::get<N>(params), call);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<N>(held).emplace(std::move(*value));
    return true;
  };
  (void)read_one;  // unused by a command without parameters
  // Left to right, stopping at the first failure.
  if (!(read_one(std::integral_constant<std::size_t, I>{}) && ...)) {
    return call.responder.reject(std::move(*failure));
  }
  using Returned =
      std::invoke_result_t<const Body&, decltype(Param<P>::pass(*std::get<I>(held)))...>;
  if constexpr (std::is_void_v<Returned>) {
    std::invoke(body, Param<P>::pass(*std::get<I>(held))...);
    call.responder.resolve(nullptr);
  } else if constexpr (IsLater<Returned>::value) {
    auto later = std::invoke(body, Param<P>::pass(*std::get<I>(held))...);
    later.start(Reply<typename Returned::Value>(call.responder));
  } else {
    answer_with(call.responder, std::invoke(body, Param<P>::pass(*std::get<I>(held))...));
  }
}

}  // namespace detail

template <typename R>
void Reply<R>::operator()(util::Result<R> result) const {
  detail::answer_with(m_responder, std::move(result));
}

// The parameters of a command, in the order the body takes them.
template <typename... P>
std::tuple<P...> params(P... list) {
  return std::tuple<P...>(std::move(list)...);
}

template <typename... P, typename Body>
CommandSpec command(std::string name, Kind kind, std::tuple<P...> list, Body body) {
  std::vector<ParamInfo> infos;
  std::apply(
      [&](const auto&... p) {
        (infos.push_back(detail::Param<std::remove_cvref_t<decltype(p)>>::info(p)), ...);
      },
      list);
  return CommandSpec{std::move(name), kind, std::move(infos),
                     [list = std::move(list), body = std::move(body)](CommandCall& call) {
                       detail::run_call(list, body, call, std::index_sequence_for<P...>{});
                     }};
}

// Every command of the application, by exact name.
class Registry {
 public:
  // Ends the start (exit 101) when the name is taken, when an injected parameter follows an
  // argument, or when an async command asks for the calling window.
  void add(CommandSpec command_spec);

  const CommandSpec* find(std::string_view name) const;
  // In byte order of their names.
  std::vector<const CommandSpec*> commands() const;

  // False, without touching the call, for a name no command has. Otherwise a sync command is
  // answered before this returns and an async one is handed to the runtime. GUI thread.
  bool dispatch(CommandCall& call) const;

  // The shell's entry: an application call from a page, looked up once. False for an unknown
  // name; the call is then left as it was.
  bool dispatch(Invoke& call) const;

 private:
  static void run(std::shared_ptr<const CommandSpec> command_spec, CommandCall& call);

  std::map<std::string, std::shared_ptr<const CommandSpec>, std::less<>> m_commands;
};

}  // namespace lumenwick::shell::ipc
