#pragma once
// A library loaded at run time, for the few that only some runs need (the file writer's, the
// PulseAudio survey's): linked in, each would be loaded and relocated at every start for nothing.

#include <dlfcn.h>

#include <string>

namespace humtone::platform {

class SharedLibrary {
  public:
    explicit SharedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const char* why = dlerror();
            problem_ = why != nullptr ? why : std::string(soname) + " did not load";
        }
    }
    ~SharedLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why it did not load, in the loader's words; empty when it did.
    const std::string& problem() const { return problem_; }

    // Sets `function` to the library's `name`; false (and a null function) when it has none.
    template <typename Function>
    bool find(Function& function, const char* name) const {
        function = handle_ != nullptr ? reinterpret_cast<Function>(dlsym(handle_, name)) : nullptr;
        return function != nullptr;
    }

  private:
    void* handle_;
    std::string problem_;
};

}  // namespace humtone::platform
