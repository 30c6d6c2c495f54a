/*
 * Turns PulseAudio's asynchronous introspection calls into blocking ones that return plain values.
 * Each query locks the loop, starts an operation with a collector on its own stack, and sleeps in
 * `wait_for` while the loop thread fills the collector. The callbacks copy what they need, since
 * the server's structs are valid only during the call. Queries must not be made from the loop
 * thread, which would be waiting for itself.
 */
#include "platform/audio/pulse/pulse_queries.h"

namespace tavio::platform::audio::pulse {

namespace {

// Gathers one list reply. The callback runs once per entry with `eol` 0, then a last time with a
// positive `eol` at the end or a negative one on error; only that last call wakes the waiter.
template <typename Info, typename Out>
struct ListCollector {
  PulseLoop* loop;
  Out (*convert)(const Info&);
  std::vector<Out> items;
  bool failed = false;

  static void callback(pa_context*, const Info* info, int eol, void* self_ptr) {
    auto* self = static_cast<ListCollector*>(self_ptr);
    if (eol < 0) self->failed = true;
    if (eol != 0) {
      self->loop->signal();
      return;
    }
    if (info) self->items.push_back(self->convert(*info));
  }
};

template <typename Info, typename Out, typename Start>
std::expected<std::vector<Out>, std::string> run_list(PulseLoop& loop, Start start,
                                                      Out (*convert)(const Info&)) {
  PulseLoop::Lock lock(loop);
  ListCollector<Info, Out> collector{&loop, convert, {}, false};
  // Passing the collector's address is sound because `wait_for` returns only once the operation is
  // finished or cancelled, so no callback outlives this frame.
  pa_operation* op = start(loop.context(), &ListCollector<Info, Out>::callback, &collector);
  if (!op) return std::unexpected(loop.last_error());
  loop.wait_for(op);
  // If the connection dies, the operation ends without a final callback and `failed` stays false;
  // the context check keeps a partial list from passing as complete.
  if (collector.failed || !loop.context_ready()) return std::unexpected(loop.last_error());
  return std::move(collector.items);
}

// Building a `std::string` from a null pointer is undefined, and optional server fields may be
// null.
std::string text_or_empty(const char* s) { return s ? s : ""; }

SourceInfo to_source(const pa_source_info& i) {
  // A source that monitors no sink carries the invalid index there.
  return {i.index, text_or_empty(i.name), text_or_empty(i.description),
          i.monitor_of_sink != PA_INVALID_INDEX, i.sample_spec};
}

SinkInfo to_sink(const pa_sink_info& i) {
  return {i.index, text_or_empty(i.name), text_or_empty(i.description),
          text_or_empty(i.monitor_source_name), i.sample_spec};
}

SinkInputInfo to_sink_input(const pa_sink_input_info& i) {
  SinkInputInfo out{i.index, i.sink, i.corked != 0, std::nullopt};
  if (i.proplist) {
    // The property is set by the client and may be absent, which leaves `process_id` empty; its
    // text is copied before the property list goes away.
    if (const char* pid = pa_proplist_gets(i.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      out.process_id = pid;
    }
  }
  return out;
}

struct DefaultsCollector {
  PulseLoop* loop;
  std::optional<ServerDefaults> defaults;
  static void callback(pa_context*, const pa_server_info* info, void* self_ptr) {
    auto* self = static_cast<DefaultsCollector*>(self_ptr);
    // A null `info` reports failure: `defaults` stays unset, but the waiter is still woken.
    if (info) {
      self->defaults = ServerDefaults{text_or_empty(info->default_sink_name),
                                      text_or_empty(info->default_source_name)};
    }
    self->loop->signal();
  }
};

}  // namespace

std::expected<ServerDefaults, std::string> query_defaults(PulseLoop& loop) {
  PulseLoop::Lock lock(loop);
  DefaultsCollector collector{&loop, std::nullopt};
  pa_operation* op =
      pa_context_get_server_info(loop.context(), &DefaultsCollector::callback, &collector);
  if (!op) return std::unexpected(loop.last_error());
  loop.wait_for(op);
  // Covers both a failed request and one cancelled because the connection died.
  if (!collector.defaults) return std::unexpected(loop.last_error());
  return *collector.defaults;
}

std::expected<std::vector<SourceInfo>, std::string> query_sources(PulseLoop& loop) {
  return run_list<pa_source_info, SourceInfo>(loop, &pa_context_get_source_info_list, &to_source);
}

std::expected<std::vector<SinkInfo>, std::string> query_sinks(PulseLoop& loop) {
  return run_list<pa_sink_info, SinkInfo>(loop, &pa_context_get_sink_info_list, &to_sink);
}

std::expected<std::vector<SinkInputInfo>, std::string> query_sink_inputs(PulseLoop& loop) {
  return run_list<pa_sink_input_info, SinkInputInfo>(loop, &pa_context_get_sink_input_info_list,
                                                     &to_sink_input);
}

}  // namespace tavio::platform::audio::pulse
