#include "plataforma/fio.hpp"

#include <pthread.h>

#include <string>

namespace sms::os {

void set_thread_name(std::string_view name) {
    std::string n(name.substr(0, 15)); // the kernel's limit
    ::pthread_setname_np(::pthread_self(), n.c_str());
}

} // namespace sms::os
