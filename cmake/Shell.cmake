# The window program: GTK 3 window with a WebKitGTK view on the page, which is compiled in.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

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

add_library(quindle_shell STATIC
  src/shell/gtk_webkit.cpp src/shell/bridge.cpp src/shell/assets.cpp
  ${QUINDLE_GENERATED_DIR}/page_assets.cpp ${QUINDLE_GENERATED_DIR}/icon_assets.cpp)
add_dependencies(quindle_shell quindle_embedded_files)
target_link_libraries(quindle_shell PUBLIC quindle_core PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(quindle src/shell/main.cpp)
target_link_libraries(quindle PRIVATE quindle_shell)

include(GNUInstallDirs)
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
  target_link_libraries(quindle_window_test PRIVATE quindle_shell GTest::gtest)
  target_include_directories(quindle_window_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME window COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
                               $<TARGET_FILE:quindle_window_test>)
  set_tests_properties(window PROPERTIES LABELS window TIMEOUT 300)
endif()
