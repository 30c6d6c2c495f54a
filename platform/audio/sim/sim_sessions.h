/*
 * Simulated sources for audio sessions, processes and icons, each with setters for the script
 * beside the overrides that the code under it calls. Enumerated slots lead to endpoints, and an
 * endpoint answers with its session list or its failure.
 */
#pragma once
// Scripted audio sessions, process table and icons.

#include <map>
#include <mutex>
#include <optional>

#include "platform/audio/sessions.h"

namespace tavio::platform::audio::sim {

class SimSessionEndpoint final : public SessionEndpoint {
 public:
  void set_sessions(std::expected<std::vector<AudioSession>, SessionListFailure> sessions);
  std::expected<std::vector<AudioSession>, SessionListFailure> sessions() override;

 private:
  std::mutex mu_;
  // Starts as an empty list, not as a failure, until set_sessions is called.
  std::expected<std::vector<AudioSession>, SessionListFailure> sessions_;
};

class SimAudioSessionEnumerator final : public AudioSessionEnumerator {
 public:
  std::shared_ptr<SimSessionEndpoint> add_endpoint();
  // An endpoint slot that cannot be taken, with this failure text.
  void add_failing_endpoint(std::string text);
  void clear_endpoints();
  void fail(std::optional<SessionEnumerationFailure> failure);
  std::size_t calls() const;

  std::expected<std::vector<EndpointSlot>, SessionEnumerationFailure> render_endpoints() override;

 private:
  // Mutable because the const counter reads lock it too.
  mutable std::mutex mu_;
  std::vector<EndpointSlot> slots_;
  // While set, it takes precedence over slots_.
  std::optional<SessionEnumerationFailure> failure_;
  std::size_t calls_ = 0;
};

class SimProcessTable final : public ProcessTable {
 public:
  void add(ProcessEntry entry);
  void remove(std::uint32_t pid);
  std::size_t snapshots_taken() const;

  std::vector<ProcessEntry> snapshot() override;
  bool is_running(std::uint32_t pid) override;

 private:
  mutable std::mutex mu_;
  // Keyed by the entry's own pid, so snapshot() lists processes in ascending pid order.
  std::map<std::uint32_t, ProcessEntry> processes_;
  std::size_t snapshots_ = 0;
};

class SimIconLoader final : public ProcessIconLoader {
 public:
  void set_icon(const std::filesystem::path& exe_path, RgbaImage image);
  // How often an icon was asked for, to show that icons are made once per process.
  std::size_t requests() const;
  std::optional<RgbaImage> small_icon(const std::filesystem::path& exe_path) override;

 private:
  mutable std::mutex mu_;
  // Paths compare by their text, so two spellings of one file are two keys.
  std::map<std::filesystem::path, RgbaImage> icons_;
  std::size_t requests_ = 0;
};

}  // namespace tavio::platform::audio::sim
