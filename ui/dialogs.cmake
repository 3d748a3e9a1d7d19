# zepo_ui: the application object and the dialogs; zepo-control: the program.
add_library(zepo_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app/control_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/toolkit_message_boxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_dialog/control_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_dialog/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_dialog/web_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_dialog/firmware_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_dialog/test_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/set_channel_dialog/set_channel_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dialog/about_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/activex/activex_wrappers.cpp)
target_link_libraries(zepo_ui PUBLIC zepo_ui_toolkit zepo_midi_core zepo_protocol zepo_firmware zepo_firmware_file
                      zepo_res_templates)

add_executable(zepo-control ${CMAKE_CURRENT_LIST_DIR}/app/main.cpp)
target_link_libraries(zepo-control PRIVATE zepo_ui zepo_midi zepo_platform)
if(TARGET zepo_ui_qt)
  target_link_libraries(zepo-control PRIVATE zepo_ui_qt)
  # The desktop entry is named for the program (packaging/), and so is the X11 window class.
  target_compile_definitions(zepo-control PRIVATE ZEPO_HAVE_UI_QT ZEPO_DESKTOP_ENTRY="${PROJECT_NAME}")
endif()
if(TARGET zepo_ui_win32)
  target_link_libraries(zepo-control PRIVATE zepo_ui_win32)
  target_compile_definitions(zepo-control PRIVATE ZEPO_HAVE_UI_WIN32)
  # A program with windows, no console; icon 128 in the executable for the file manager (the
  # window takes its icon from the resource set).
  enable_language(RC)
  set(resource_script ${CMAKE_CURRENT_BINARY_DIR}/zepo-control.rc)
  file(GENERATE OUTPUT ${resource_script} CONTENT "128 ICON \"${ZEPO_MAIN_ICON_ICO}\"\n")
  target_sources(zepo-control PRIVATE ${resource_script})
  set_source_files_properties(${resource_script} PROPERTIES OBJECT_DEPENDS ${ZEPO_MAIN_ICON_ICO})
  add_dependencies(zepo-control zepo_icons)
  set_target_properties(zepo-control PROPERTIES WIN32_EXECUTABLE TRUE)
endif()
set_target_properties(zepo-control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

include(GNUInstallDirs)
install(TARGETS zepo-control RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
