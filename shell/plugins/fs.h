#pragma once
// File access for pages, confined to a scope that denies by default. Plugin "fs", commands
// (paths absolute; data as standard base64 text):
//   read_file {path} -> bytes              write_file {path, data, append?} -> null
//   read_dir {path} -> [{name, isDirectory, isFile, isSymlink}]
//   exists {path} -> bool                  mkdir {path, recursive?} -> null
//   remove {path, recursive?} -> null      rename {oldPath, newPath} -> null
//   copy_file {fromPath, toPath} -> null
//   open {path, options: {read?, write?, append?, truncate?, create?}} -> resource id
//   write {rid, data} -> bytes written     (close through "plugin:resources|close")
// Every path is canonicalised ("..", symbolic links) before the scope decides; a path the
// scope does not admit is refused with "forbidden path: " and the path.

#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace tavio::shell {

struct FsScopeConfig {
  std::vector<std::string> allow;  // patterns, see path_scope.h
  std::vector<std::string> deny;
};

std::unique_ptr<Plugin> make_fs_plugin(FsScopeConfig scope = {});

}  // namespace tavio::shell
