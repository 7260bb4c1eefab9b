# Linux build: the Windows build's port task under Wine against the simulator (skipped, code 77,
# while the Windows test program is not built).
if(NOT CMAKE_CROSSCOMPILING AND TARGET modem-sim)
    set(SMS_WINDOWS_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/windows" CACHE PATH
        "Windows build whose tests/test_modem.exe the Wine modem test runs")
    add_test(NAME wine.modem_com
             COMMAND ${PROJECT_SOURCE_DIR}/tools/modem-sim/wine-test.sh
                     $<TARGET_FILE:modem-sim> ${SMS_WINDOWS_BUILD_DIR})
    set_tests_properties(wine.modem_com PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS wine)
endif()
