# The display programs on a board: each runs in a process of its own on
# the window system and display stand-in, driven by injected input.
corvan_test(display_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../widget_check/tests/widget_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../viewfinder_app/tests/viewfinder_app_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../overlay_blend_demo/tests/overlay_blend_demo_test.cpp
  LIBS sim_wince)
target_include_directories(display_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(display_program_tests PRIVATE MODULES_DIR="${CMAKE_BINARY_DIR}/modules")
add_dependencies(display_program_tests widget_check viewfinder_app overlay_blend_demo)
add_dependencies(display_program_tests rasterop_dll)
