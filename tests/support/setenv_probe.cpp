// Preloaded into the real program by the start-up test: when the program sets DBUS_SESSION_BUS_ADDRESS it
// writes to standard error the names of the threads that exist at that moment, since changing the
// environment while another thread may read it is unsafe.
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    using Setenv = int (*)(const char*, const char*, int);
    static Setenv real = reinterpret_cast<Setenv>(::dlsym(RTLD_NEXT, "setenv"));
    if (name && std::strcmp(name, "DBUS_SESSION_BUS_ADDRESS") == 0) {
        std::fprintf(stderr, "setenv-probe: %s=%s with threads:", name, value);
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                char path[64];
                char comm[32] = {0};
                std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
                if (FILE* file = std::fopen(path, "r")) {
                    if (std::fgets(comm, sizeof comm, file)) comm[std::strcspn(comm, "\n")] = 0;
                    std::fclose(file);
                }
                std::fprintf(stderr, " [%s]", comm);
            }
            ::closedir(tasks);
        }
        std::fprintf(stderr, "\n");
    }
    return real(name, value, overwrite);
}
