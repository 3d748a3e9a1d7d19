# Device list, sending and the null service: everything but the choice of compiled-in backends,
# so tests of it build whatever state the backend folders are in.
add_library(zepo_midi_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/null_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_choice_among.cpp)
target_link_libraries(zepo_midi_core PUBLIC zepo_midi_output)

# zepo_midi: the core plus the run-time choice among the backends this build has.
add_library(zepo_midi STATIC ${CMAKE_CURRENT_LIST_DIR}/service_choice.cpp)
target_link_libraries(zepo_midi PUBLIC zepo_midi_core)
foreach(backend alsa jack winmm)
  if(TARGET zepo_midi_${backend})
    string(TOUPPER ${backend} upper)
    target_link_libraries(zepo_midi PRIVATE zepo_midi_${backend})
    target_compile_definitions(zepo_midi PRIVATE ZEPO_HAVE_${upper})
  endif()
endforeach()
