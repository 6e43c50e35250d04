#pragma once
// A host built as a module of its own, which the program loads only to run
// that host, so that the others never map the libraries it needs. Each
// module is found by one rule: beside the program (a build tree), else where
// `cmake --install` puts it relative to the program.

#include <initializer_list>
#include <string>

namespace entry {

// What the program knows of a module before it loads it.
struct ModuleFile {
  // Its file name ("bmdinfo-window.so").
  const char* file;
  // What a message calls it ("the window host").
  const char* name;
  // What to install when a library it needs is missing ("the window needs
  // SDL2: install the package libsdl2-2.0-0").
  const char* needs;
};

class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // A module stays loaded to the end of the process: what it ran may leave
  // handlers and threads behind that still point into it.
  ~Module() = default;

  // Finds and loads `module` and checks that it exports every one of
  // `symbols`. False, with `error` saying why, when it is not there, a
  // library it needs is not installed, or it is not this program's.
  bool load(const ModuleFile& module, std::initializer_list<const char*> symbols,
            std::string& error);

  // One of the loaded module's entries, typed as the program calls it; null
  // before it is loaded.
  template <typename Entry>
  Entry* entry(const char* symbol) const {
    return reinterpret_cast<Entry*>(address(symbol));
  }

 private:
  void* address(const char* symbol) const;
  void* handle_ = nullptr;
};

}  // namespace entry
