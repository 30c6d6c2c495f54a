#include "shell/plugins/fs.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "shell/app_core.h"
#include "shell/blocking_command.h"
#include "shell/path_scope.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = std::expected<InvokeBody, json>;

json forbidden(const std::string& path) { return "forbidden path: " + path; }

json io_error(const std::string& what, const std::error_code& ec) {
  return what + ": " + ec.message();
}

class OpenFile final : public Resource {
 public:
  explicit OpenFile(std::FILE* file) : file_(file) {}
  ~OpenFile() override { std::fclose(file_); }
  std::expected<std::size_t, std::string> write(const Bytes& data) {
    std::lock_guard lock(mutex_);
    std::size_t n = std::fwrite(data.data(), 1, data.size(), file_);
    if (n != data.size() || std::fflush(file_) != 0)
      return std::unexpected(std::string("write failed"));
    return n;
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(FsScopeConfig config) : config_(std::move(config)) {}

  std::string_view name() const override { return "fs"; }

  Result<> setup(const AppHandle& app) override {
    scope_ =
        std::make_shared<PathScope>(PathScope::compile(config_.allow, config_.deny, app.path()));
    return {};
  }

  std::vector<std::string> command_names() const override {
    return {"read_file", "write_file", "read_dir", "exists", "mkdir",
            "remove",    "rename",     "copy_file", "open",  "write"};
  }
  bool on_command(Call& call) override {
    auto scope = scope_;
    const std::string& c = call.command;
    // Arguments are read here, on the main thread; the file work runs on the blocking pool.
    auto path_arg = [&](const char* key, bool must_exist) -> std::expected<fs::path, json> {
      auto text = call.arg<std::string>(key);
      if (!text) return std::unexpected(text.error());
      auto checked = scope->check(*text, must_exist);
      if (!checked) {
        if (checked.error().kind == ErrorKind::refused) return std::unexpected(forbidden(*text));
        return std::unexpected(json(fmt::format("{}: {}", *text, checked.error().message())));
      }
      return *checked;
    };
    auto data_arg = [&](const char* key) -> std::expected<Bytes, json> {
      auto text = call.arg<std::string>(key);
      if (!text) return std::unexpected(text.error());
      auto bytes = base64_decode(*text);
      if (!bytes) return std::unexpected(call.invalid_args(key, bytes.error()));
      return *bytes;
    };
    auto flag = [&](const char* key) {
      return call.optional_arg<bool>(key).value_or(std::nullopt).value_or(false);
    };

    if (c == "read_file") {
      auto path = path_arg("path", true);
      if (!path) return reject(call, path.error());
      run(call, [path = *path]() -> Outcome {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected(json("cannot read " + path.string()));
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return InvokeBody{std::move(bytes)};
      });
    } else if (c == "write_file") {
      auto path = path_arg("path", false);
      if (!path) return reject(call, path.error());
      auto data = data_arg("data");
      if (!data) return reject(call, data.error());
      bool append = flag("append");
      run(call, [path = *path, data = std::move(*data), append]() -> Outcome {
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!out.flush()) return std::unexpected(json("cannot write " + path.string()));
        return InvokeBody{json()};
      });
    } else if (c == "read_dir") {
      auto path = path_arg("path", true);
      if (!path) return reject(call, path.error());
      run(call, [path = *path]() -> Outcome {
        std::error_code ec;
        json entries = json::array();
        for (const auto& entry : fs::directory_iterator(path, ec)) {
          std::error_code e;
          entries.push_back({{"name", entry.path().filename().string()},
                             {"isDirectory", entry.is_directory(e)},
                             {"isFile", entry.is_regular_file(e)},
                             {"isSymlink", entry.is_symlink(e)}});
        }
        if (ec) return std::unexpected(io_error("cannot read " + path.string(), ec));
        return InvokeBody{std::move(entries)};
      });
    } else if (c == "exists") {
      auto text = call.arg<std::string>("path");
      if (!text) return reject(call, text.error());
      auto checked = scope->check(*text, true);
      if (!checked && checked.error().kind == ErrorKind::refused)
        return reject(call, forbidden(*text));
      call.resolve(checked.has_value());
      return true;
    } else if (c == "mkdir") {
      bool recursive = flag("recursive");
      std::expected<fs::path, json> path = std::unexpected(json());
      if (recursive) {
        auto text = call.arg<std::string>("path");
        if (!text) return reject(call, text.error());
        auto checked = scope->check_new_tree(*text);
        if (!checked) return reject(call, forbidden(*text));
        path = *checked;
      } else {
        path = path_arg("path", false);
      }
      if (!path) return reject(call, path.error());
      run(call, [path = *path, recursive]() -> Outcome {
        std::error_code ec;
        if (recursive) {
          fs::create_directories(path, ec);
        } else {
          fs::create_directory(path, ec);
        }
        if (ec) return std::unexpected(io_error("cannot create " + path.string(), ec));
        return InvokeBody{json()};
      });
    } else if (c == "remove") {
      auto path = path_arg("path", true);
      if (!path) return reject(call, path.error());
      bool recursive = flag("recursive");
      run(call, [path = *path, recursive]() -> Outcome {
        std::error_code ec;
        if (recursive) {
          fs::remove_all(path, ec);
        } else {
          fs::remove(path, ec);
        }
        if (ec) return std::unexpected(io_error("cannot remove " + path.string(), ec));
        return InvokeBody{json()};
      });
    } else if (c == "rename" || c == "copy_file") {
      bool rename = c == "rename";
      auto from = path_arg(rename ? "oldPath" : "fromPath", true);
      if (!from) return reject(call, from.error());
      auto to = path_arg(rename ? "newPath" : "toPath", false);
      if (!to) return reject(call, to.error());
      run(call, [from = *from, to = *to, rename]() -> Outcome {
        std::error_code ec;
        if (rename) {
          fs::rename(from, to, ec);
        } else {
          fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return std::unexpected(io_error(from.string(), ec));
        return InvokeBody{json()};
      });
    } else if (c == "open") {
      return open(call, scope);
    } else if (c == "write") {
      auto rid = call.arg<ResourceId>("rid");
      if (!rid) return reject(call, rid.error());
      auto data = data_arg("data");
      if (!data) return reject(call, data.error());
      auto core = call.app.core();
      auto file = core ? core->resources().get<OpenFile>(*rid) : nullptr;
      if (!file) return reject(call, json("no open file with that id"));
      run(call, [file, data = std::move(*data)]() -> Outcome {
        auto written = file->write(data);
        if (!written) return std::unexpected(json(written.error()));
        return InvokeBody{json(*written)};
      });
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool reject(Call& call, json error) {
    call.reject(std::move(error));
    return true;
  }

  static void run(Call& call, BlockingWork work) {
    answer_from_blocking_pool(std::move(call), std::move(work));
  }

  bool open(Call& call, const std::shared_ptr<PathScope>& scope) {
    auto text = call.arg<std::string>("path");
    if (!text) return reject(call, text.error());
    json options =
        call.optional_arg<json>("options").value_or(std::nullopt).value_or(json::object());
    auto opt = [&](const char* key) { return options.is_object() && options.value(key, false); };
    bool write = opt("write") || opt("append");
    bool create = opt("create");
    auto checked = scope->check(*text, !create);
    if (!checked) {
      if (checked.error().kind == ErrorKind::refused) return reject(call, forbidden(*text));
      return reject(call, json(*text + ": " + checked.error().message()));
    }
    const char* mode = !write                        ? "rb"
                       : opt("append")               ? "ab"
                       : (opt("truncate") || create) ? "wb"
                                                     : "r+b";
    std::FILE* f = std::fopen(checked->c_str(), mode);
    if (!f) return reject(call, json("cannot open " + checked->string()));
    auto core = call.app.core();
    if (!core) {
      std::fclose(f);
      return reject(call, json("the application has ended"));
    }
    call.resolve(core->resources().add(std::make_shared<OpenFile>(f)));
    return true;
  }

  FsScopeConfig config_;
  std::shared_ptr<PathScope> scope_ = std::make_shared<PathScope>();
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(FsScopeConfig scope) {
  return std::make_unique<FsPlugin>(std::move(scope));
}

}  // namespace tavio::shell
