// Libraries loaded at run time for the image formats they read, and the
// tables of their functions.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

namespace norvask::images {

// A shared library opened at run time, the first time an image needs it: a
// run that reads no container pays nothing for the libraries (loading the
// five of them at start-up costs more than listing a small image).
class SharedLibrary {
 public:
  static std::shared_ptr<SharedLibrary> Open(const char* soname, std::string* why) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *why = std::string(soname) + " cannot be loaded (is its package installed?)";
      return nullptr;
    }
    return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle));
  }
  ~SharedLibrary() { ::dlclose(handle_); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets *function to the library's function `name`; false when it has none.
  template <typename F>
  bool Get(const char* name, F** function) const {
    void* address = ::dlsym(handle_, name);
    *function = reinterpret_cast<F*>(address);
    return address != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The functions of one library, typed as its header declares them, and the
// library that holds them.
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name is a declarator
#define NORVASK_FUNCTION(prefix, name) decltype(&::prefix##name) name = nullptr;
#define NORVASK_LOAD(prefix, name) ok = ok && lib->Get(#prefix #name, &(name));
// The members for the functions of LIST, and Load, which finds them all.
#define NORVASK_API(LIST)                \
  LIST(NORVASK_FUNCTION)                 \
  bool Load(const SharedLibrary& from) { \
    const SharedLibrary* lib = &from;    \
    bool ok = true;                      \
    LIST(NORVASK_LOAD)                   \
    return ok;                           \
  }

template <typename Api>
std::shared_ptr<const Api> LoadApi(const char* soname, std::string* why) {
  std::shared_ptr<SharedLibrary> lib = SharedLibrary::Open(soname, why);
  if (lib == nullptr) return nullptr;
  auto api = std::make_shared<Api>();
  api->library = lib;
  if (!api->Load(*lib)) {
    *why = std::string(soname) + " lacks a function norvask needs";
    return nullptr;
  }
  return api;
}

}  // namespace norvask::images
