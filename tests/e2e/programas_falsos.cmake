# Windows build: the planted programs and DLL of the hardening tests (programa_falso.c), and
# the hung helper of the process runner's tests.
if(CMAKE_CROSSCOMPILING)
    add_executable(programa-falso ${CMAKE_CURRENT_LIST_DIR}/programa_falso.c)
    add_library(dll-falsa SHARED ${CMAKE_CURRENT_LIST_DIR}/programa_falso.c)
    target_compile_definitions(dll-falsa PRIVATE PROGRAMA_FALSO_DLL)
    set_target_properties(dll-falsa PROPERTIES PREFIX "" OUTPUT_NAME dll-falsa)
    target_compile_definitions(test_plataforma PRIVATE
        SMS_PROGRAMA_FALSO="$<TARGET_FILE:programa-falso>")
    add_dependencies(test_plataforma programa-falso)
endif()
if(CMAKE_CROSSCOMPILING)
    add_test(NAME windows.e2e.plantados
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/plantados_wine.py
                     --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                     --pasta ${CMAKE_BINARY_DIR}/e2e-plantados
                     --programa $<TARGET_FILE:programa-falso> --dll $<TARGET_FILE:dll-falsa>
                     -- $<TARGET_FILE:sms-agent>)
    set_tests_properties(windows.e2e.plantados PROPERTIES
        LABELS "e2e;wine;servico" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
