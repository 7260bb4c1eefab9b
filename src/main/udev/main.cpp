// udev's helper for a chipeira's port: given the tty's kernel name (%k), prints the stable
// name's parts as udev environment lines for IMPORT{program}, or nothing (exit 1) for any
// other tty.
//
//   sms-olvan-porta ttyUSB3   ->   SMS_OLVAN_CHAVE=1f0c...\nSMS_OLVAN_SLOT=4\n
#include "config/deteccao.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("uso: sms-olvan-porta <tty> [raiz do sysfs]\n", stderr);
        return 2;
    }
    const auto nome = sms::config::stable_port_name(argc == 3 ? argv[2] : "/sys", argv[1]);
    if (!nome) {
        return 1;
    }
    std::printf("SMS_OLVAN_CHAVE=%s\nSMS_OLVAN_SLOT=%u\n", nome->chave.c_str(), nome->slot);
    return 0;
}
