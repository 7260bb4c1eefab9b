# Screenshot tests of the setup window, each on a display of its own (Xvfb): the Welcome page,
# the Installed page over a crafted state file of four chipeiras, and over an old one whose
# linked chipeira has a cloud failure. The PNGs stay in
# ${CMAKE_BINARY_DIR}/e2e/janela/.
if(NOT CMAKE_CROSSCOMPILING)
    # Linux has no service manager: a test-only entry gives the window its service state.
    add_executable(janela-teste ${CMAKE_CURRENT_LIST_DIR}/janela_teste.cpp)
    target_link_libraries(janela-teste PRIVATE sms_assistente)
    set(janela_cmd --linux $<TARGET_FILE:janela-teste>)
    set(janela_prefix e2e.janela)

    # No display: the real program (no arguments) fails with the toolkit's reason.
    add_test(NAME e2e.janela.sem_display
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/janela_captura.py
                     --sem-display $<TARGET_FILE:sms-agent>)
    set_tests_properties(e2e.janela.sem_display PROPERTIES LABELS "${e2e_labels}" TIMEOUT 60)
else()
    # The real exe under Wine, with a private prefix: a dummy service stands in for the agent's.
    set(janela_cmd --wine ${PROJECT_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wineprefix-janela
                   $<TARGET_FILE:sms-agent>)
    set(janela_prefix windows.e2e.janela)
endif()
# Mesa limited to OpenGL 2.1: the reason on standard error (Linux) or in a message box (Wine).
if(NOT CMAKE_CROSSCOMPILING)
    set(sem_opengl3_cmd --linux $<TARGET_FILE:sms-agent>)
else()
    set(sem_opengl3_cmd ${janela_cmd})
endif()
add_test(NAME ${janela_prefix}.sem_opengl3
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/janela_captura.py
                 --sem-opengl3 ${CMAKE_BINARY_DIR}/e2e/janela ${sem_opengl3_cmd})
set_tests_properties(${janela_prefix}.sem_opengl3 PROPERTIES
    LABELS "${e2e_labels}" TIMEOUT 240 SKIP_RETURN_CODE 77 RESOURCE_LOCK janela-wine)
foreach(page boas_vindas instalada alertas)
    add_test(NAME ${janela_prefix}.${page}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/janela_captura.py
                     --pagina ${page} --saida ${CMAKE_BINARY_DIR}/e2e/janela ${janela_cmd})
    set_tests_properties(${janela_prefix}.${page} PROPERTIES
        LABELS "${e2e_labels}" TIMEOUT 240 SKIP_RETURN_CODE 77 RESOURCE_LOCK janela-wine)
endforeach()
if(CMAKE_CROSSCOMPILING)
    # The Direct3D 11 window (Remote Desktop's path), forced by its switch: the same checks.
    foreach(page boas_vindas instalada)
        add_test(NAME windows.e2e.janela.${page}_d3d11
                 COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/janela_captura.py
                         --pagina ${page} --d3d11 --saida ${CMAKE_BINARY_DIR}/e2e/janela
                         ${janela_cmd})
        set_tests_properties(windows.e2e.janela.${page}_d3d11 PROPERTIES
            LABELS "${e2e_labels}" TIMEOUT 240 SKIP_RETURN_CODE 77 RESOURCE_LOCK janela-wine)
    endforeach()
endif()
if(NOT CMAKE_CROSSCOMPILING)
    # 150 % (Xft.dpi 144) on 1280 x 1024: the list makes the window grow after it was placed.
    add_test(NAME e2e.janela.instalada_150
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/janela_captura.py
                     --pagina instalada_150 --saida ${CMAKE_BINARY_DIR}/e2e/janela ${janela_cmd})
    set_tests_properties(e2e.janela.instalada_150 PROPERTIES
        LABELS "${e2e_labels}" TIMEOUT 240 SKIP_RETURN_CODE 77)
endif()
