# The arm64 agent end to end under qemu: linked with the local panel, an SMS from the modem
# simulator delivered. The simulator and the panel are the build machine's own (the Linux
# build's modem-sim, like the Wine runs); skipped (77) while that build is missing.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(e2e_dir ${CMAKE_CURRENT_LIST_DIR})
set(SMS_NATIVE_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/linux" CACHE PATH
    "Native build whose modem-sim the arm64 end-to-end test drives")
set(native_sim ${SMS_NATIVE_BUILD_DIR}/tools/modem-sim/modem-sim)
add_test(NAME arm64.e2e.vincular_e_entregar
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/ponta_a_ponta.py --cenario vincular_e_entregar
                 --simulador ${native_sim} -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:sms-agent>)
set_tests_properties(arm64.e2e.vincular_e_entregar PROPERTIES
    LABELS "arm64;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The arm64 package: its files, aarch64 programs, dependencies of the arm64 libraries of this
# release, lintian.
if(SMS_BUILD_DEB)
    add_test(NAME arm64.e2e.pacote
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/pacote.py --deb ${SMS_DEB}
                     --arquitetura ${SMS_DEB_ARCH})
    set_tests_properties(arm64.e2e.pacote PROPERTIES
        LABELS "arm64;e2e;pacote" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
