// The table of commands the interface can call: one row per command with its name, kind, declared
// argument keys, whether it takes the configuration store, and the worker that does the work.
//
// Adding a command is one row in the rows file of the worker's subsystem (app/command_rows.h):
//   table.sync("delete_account", &config::delete_account, "id");
//   table.async("update_data", &workflow::update_data, "from", "to");
// The worker is a plain function. Its parameters of type SharedStore&, EventSink& and Locks& are
// supplied from the context and never read from JSON; every other parameter is read, in order, from
// the JSON key given for it (one key per such parameter, checked when compiling). A parameter of
// type std::optional<T> is none when its key is missing or null. The worker returns Result<R>,
// Status or a plain R (for workers that cannot fail); R becomes the JSON reply through nlohmann's
// conversion (a `to_json(odk::Json&, const R&)` found by argument-dependent lookup), except
// RawBytes, which is sent unchanged as a byte body.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_args.h"
#include "app/reply.h"
#include "config/shared_store.h"
#include "util/event_sink.h"
#include "util/locks.h"

namespace odk::app {

// The program's one managed state: the configuration store behind its lock. A worker that
// declares it gets the one shared instance and takes the lock itself, for as long as its work
// says; an asynchronous worker takes it only to copy what it needs and never across slow work.
using SharedStore = config::SharedStore;

// Synchronous commands run on the caller's (main) thread; asynchronous ones on the worker pool.
enum class Kind { kSync, kAsync };

// What the program hands to workers besides their arguments. Not owned; each must outlive every
// request that uses it, including asynchronous jobs still running.
struct CommandContext {
  SharedStore* store = nullptr;
  EventSink* events = nullptr;
  // The program's named locks (util/locks.h says what each guards and in what order they are
  // taken).
  Locks* locks = nullptr;
};

struct Command {
  std::string name;
  Kind kind = Kind::kSync;
  // The JSON keys of the worker's arguments, in the order they are read.
  std::vector<std::string> keys;
  // Whether the worker receives the configuration store.
  bool takes_store = false;
  // Reads the arguments, calls the worker and turns its result into the reply; argument and
  // worker failures become failure replies. An exception thrown by the worker passes through to
  // the caller (the dispatcher catches it).
  std::function<Reply(const CommandContext&, const Args&)> run;
};

namespace detail {

template <typename P>
inline constexpr bool kIsStore = std::is_same_v<std::remove_cvref_t<P>, SharedStore>;
template <typename P>
inline constexpr bool kIsEvents = std::is_same_v<std::remove_cvref_t<P>, EventSink>;
template <typename P>
inline constexpr bool kIsLocks = std::is_same_v<std::remove_cvref_t<P>, Locks>;
template <typename P>
inline constexpr bool kIsContext = kIsStore<P> || kIsEvents<P> || kIsLocks<P>;

template <typename... P>
inline constexpr std::size_t kJsonParams = (std::size_t{0} + ... + (kIsContext<P> ? 0 : 1));

// For each parameter, the index of its JSON key (unused for context parameters).
template <typename... P>
constexpr std::array<std::size_t, sizeof...(P)> key_indices() {
  std::array<std::size_t, sizeof...(P)> out{};
  std::size_t next = 0;
  std::size_t i = 0;
  ((out[i++] = kIsContext<P> ? 0 : next++), ...);
  return out;
}

template <typename P>
using Slot =
    std::conditional_t<kIsContext<P>, std::monostate, std::optional<std::remove_cvref_t<P>>>;

template <typename T>
Json to_json_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsOptional<V>::value) {
    if (!value.has_value()) return Json(nullptr);
    return to_json_value(*std::forward<T>(value));
  } else {
    return Json(std::forward<T>(value));
  }
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
Reply make_reply(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, Status>) {
    if (!result.ok()) return Reply::failure(result.error());
    return Reply::json(Json(nullptr));
  } else if constexpr (IsResult<V>::value) {
    if (!result.ok()) return Reply::failure(result.error());
    return make_reply(std::forward<R>(result).value());
  } else if constexpr (std::is_same_v<V, RawBytes>) {
    return Reply::bytes(std::forward<R>(result).data);
  } else {
    return Reply::json(to_json_value(std::forward<R>(result)));
  }
}

AppError missing_context(std::string_view command, std::string_view what);

template <typename Ret, typename... P, std::size_t... I>
Reply invoke(const std::string& name, Ret (*worker)(P...), const std::vector<std::string>& keys,
             const CommandContext& context, const Args& args, std::index_sequence<I...>) {
  static_assert(((!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>> ||
                  kIsContext<P>)&&...),
                "argument parameters are taken by value or by const reference");
  if ((kIsStore<P> || ...) && context.store == nullptr)
    return Reply::failure(missing_context(name, "the configuration store"));
  if ((kIsEvents<P> || ...) && context.events == nullptr)
    return Reply::failure(missing_context(name, "an event sink"));
  if ((kIsLocks<P> || ...) && context.locks == nullptr)
    return Reply::failure(missing_context(name, "the program's locks"));

  [[maybe_unused]] constexpr auto kKeyIndex = key_indices<P...>();
  [[maybe_unused]] std::tuple<Slot<P>...> slots;
  [[maybe_unused]] std::optional<AppError> failure;
  // Reads parameter J into its slot; false ends the request (the && fold stops at the first).
  [[maybe_unused]] auto read_one =
      [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> bool {
    using Param = std::remove_cvref_t<std::tuple_element_t<J, std::tuple<P...>>>;
    if constexpr (kIsContext<Param>) {
      return true;
    } else {
      Result<Param> read = read_arg<Param>(name, keys[kKeyIndex[J]], args);
      if (!read.ok()) {
        failure = std::move(read).error();
        return false;
      }
      std::get<J>(slots).emplace(std::move(read).value());
      return true;
    }
  };
  if (!(read_one(std::integral_constant<std::size_t, I>{}) && ...)) return Reply::failure(*failure);

  [[maybe_unused]] auto pass =
      [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> decltype(auto) {
    using Param = std::remove_cvref_t<std::tuple_element_t<J, std::tuple<P...>>>;
    // Plain dereferences: SharedStore may be incomplete here, and *p yields the reference.
    if constexpr (kIsStore<Param>)
      return *context.store;
    else if constexpr (kIsEvents<Param>)
      return *context.events;
    else if constexpr (kIsLocks<Param>)
      return *context.locks;
    else
      return static_cast<Param&&>(*std::get<J>(slots));
  };
  if constexpr (std::is_void_v<Ret>) {
    worker(pass(std::integral_constant<std::size_t, I>{})...);
    return Reply::json(Json(nullptr));
  } else {
    return make_reply(worker(pass(std::integral_constant<std::size_t, I>{})...));
  }
}

}  // namespace detail

// Built once at start-up, then only read (safe to read from several threads at once).
class CommandTable {
 public:
  template <typename Ret, typename... P, typename... Keys>
  void sync(std::string_view name, Ret (*worker)(P...), Keys... keys) {
    add(name, Kind::kSync, worker, keys...);
  }
  template <typename Ret, typename... P, typename... Keys>
  void async(std::string_view name, Ret (*worker)(P...), Keys... keys) {
    add(name, Kind::kAsync, worker, keys...);
  }

  template <typename Ret, typename... P, typename... Keys>
  void add(std::string_view name, Kind kind, Ret (*worker)(P...), Keys... keys) {
    static_assert(
        sizeof...(Keys) == detail::kJsonParams<P...>,
        "one JSON key for every parameter that is not the store, the event sink or the locks");
    Command row;
    row.name = std::string(name);
    row.kind = kind;
    row.keys = {std::string(keys)...};
    row.takes_store = (detail::kIsStore<P> || ...);
    row.run = [worker, name = row.name, keys = row.keys](const CommandContext& context,
                                                         const Args& args) {
      return detail::invoke(name, worker, keys, context, args, std::index_sequence_for<P...>{});
    };
    insert(std::move(row));
  }

  // The command with exactly this name (compared byte for byte), or nullptr.
  const Command* find(std::string_view name) const;
  // Every row, in the order added.
  const std::vector<Command>& commands() const { return commands_; }

 private:
  // A second row with a name already present is a programming error and aborts.
  void insert(Command row);

  std::vector<Command> commands_;
};

}  // namespace odk::app
