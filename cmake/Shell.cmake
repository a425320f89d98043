# The window program with the page compiled in: on Linux a GTK 3 window with a WebKitGTK view (or,
# with --browser-window, the system browser's app window); on Windows the browser's app window.
set(QUINDLE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# Always runs (the page's file names change with every build) but rewrites the source only when
# a byte changed.
add_custom_target(quindle_embedded_files
  COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${QUINDLE_PAGE_DIST} -DPATTERN=* -DFUNCTION=page_assets
          -DOUTPUT=${QUINDLE_GENERATED_DIR}/page_assets.cpp
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${PROJECT_SOURCE_DIR}/icons -DPATTERN=*.png
          -DFUNCTION=icon_assets -DOUTPUT=${QUINDLE_GENERATED_DIR}/icon_assets.cpp
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  BYPRODUCTS ${QUINDLE_GENERATED_DIR}/page_assets.cpp ${QUINDLE_GENERATED_DIR}/icon_assets.cpp
  COMMENT "Embedding the page and the icons"
  VERBATIM)
add_dependencies(quindle_embedded_files quindle_page)

add_library(quindle_page_files STATIC src/shell/assets.cpp
  ${QUINDLE_GENERATED_DIR}/page_assets.cpp ${QUINDLE_GENERATED_DIR}/icon_assets.cpp)
add_dependencies(quindle_page_files quindle_embedded_files)
quindle_in_room(quindle_page_files shell)
target_link_libraries(quindle_page_files PUBLIC quindle_bridge)

if(WIN32)
  add_executable(quindle WIN32 src/shell/browser_main.cpp)
  quindle_in_room(quindle shell)
  quindle_windows_resources(quindle packaging/windows/quindle.rc)
  target_link_libraries(quindle PRIVATE quindle_page_files)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
add_library(quindle_shell STATIC
  src/shell/gtk_webkit.cpp src/shell/gtk_picker.cpp)
quindle_in_room(quindle_shell shell)
target_link_libraries(quindle_shell PUBLIC quindle_page_files PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(quindle src/shell/main.cpp)
quindle_in_room(quindle shell)
target_link_libraries(quindle PRIVATE quindle_shell)

install(TARGETS quindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/quindle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png"
                      "512x512:icon.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME quindle.png)
endforeach()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_executable(quindle_window_test tests/window/window_test.cpp
    tests/support/storage_server.cpp tests/support/temp_tree.cpp tests/support/scoped_env.cpp
    tests/support/os_posix.cpp)
  target_link_libraries(quindle_window_test PRIVATE quindle_shell quindle_core GTest::gtest)
  target_include_directories(quindle_window_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME window COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
                               $<TARGET_FILE:quindle_window_test>)
  # The page in Chromium's app window over the loopback bridge, driven through its DevTools port.
  add_test(NAME browser_window COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
                                       ${QUINDLE_NODE} e2e/window.mjs $<TARGET_FILE:quindle>
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/page)
  # The program itself started twice on a display and a session bus of their own.
  add_test(NAME window_instance COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
                                        dbus-run-session -- ${PROJECT_SOURCE_DIR}/tests/window/instance_test.sh
                                        $<TARGET_FILE:quindle>)
  # xvfb-run -a picks a free display only after looking, so two started at once can pick the same.
  set_tests_properties(window browser_window window_instance PROPERTIES LABELS window TIMEOUT 300
                       RESOURCE_LOCK xvfb_display)
endif()
