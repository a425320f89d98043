# The rooms of src/ and their floors, bottom first; rooms on one line share a floor and may not
# include each other. Each room is compiled against a view of src/ that holds only itself and the
# rooms below it (a folder of links made here), so an include that points up or sideways does not
# compile; and each room's library links only those below it, in floor order, so a call upward does
# not link.
set(QUINDLE_FLOORS
  "common"
  "platform"
  "settings"
  "folders"
  "startup"
  "archive"
  "game"
  "restore"
  "record"
  "sync"
  "cloud_folder supabase"
  "app"
  "shell cli")

set(quindle_rooms_below "")
foreach(floor IN LISTS QUINDLE_FLOORS)
  string(REPLACE " " ";" floor_rooms "${floor}")
  foreach(room IN LISTS floor_rooms)
    set(view ${CMAKE_BINARY_DIR}/rooms/${room})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    foreach(seen IN LISTS quindle_rooms_below room)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${view}/${seen} SYMBOLIC)
    endforeach()
    set(QUINDLE_VIEW_${room} ${view})
    set(QUINDLE_BELOW_${room} ${quindle_rooms_below})
  endforeach()
  list(APPEND quindle_rooms_below ${floor_rooms})
endforeach()
set(QUINDLE_ROOMS ${quindle_rooms_below})
# The rooms that are a library of their own; the front ends' libraries link them.
set(QUINDLE_LIBRARY_ROOMS ${QUINDLE_ROOMS})
list(REMOVE_ITEM QUINDLE_LIBRARY_ROOMS shell cli)

# Puts a target into a room: it sees that room's view of src/ and links the rooms below it.
function(quindle_in_room target room)
  if(NOT DEFINED QUINDLE_VIEW_${room})
    message(FATAL_ERROR "src/${room} is no room: add it to QUINDLE_FLOORS in cmake/Rooms.cmake")
  endif()
  target_include_directories(${target} PRIVATE ${QUINDLE_VIEW_${room}})
  foreach(below IN LISTS QUINDLE_BELOW_${room})
    if(below IN_LIST QUINDLE_LIBRARY_ROOMS)
      target_link_libraries(${target} PUBLIC quindle_${below})
    endif()
  endforeach()
endfunction()

# A room's library: its own sources (every .cpp of src/<room> unless given) in its view.
function(quindle_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${room}/*.cpp)
  endif()
  add_library(quindle_${room} STATIC ${arg_SOURCES})
  quindle_in_room(quindle_${room} ${room})
  target_link_libraries(quindle_${room} PUBLIC ${QUINDLE_THIRD_PARTY})
endfunction()
