# yau_add_library(<name> [FOLDERS ...] [DEPENDS ...]): one static library per layout folder, built
# from every .cpp of the folder and of the sub-folders named in FOLDERS, whose headers are found by
# name like the folder's own. A folder without sources yet becomes an interface library, so that
# its dependants link either way.
function(yau_add_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPENDS" ${ARGN})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  set(sources)
  foreach(folder IN LISTS folders)
    file(GLOB folder_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${folders})
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
endfunction()

# yau_add_folder_test(<name> [LIBRARIES ...] [ENVIRONMENT ...] [LIMIT <seconds>] [CHANGES_PREFIX]
#                     [MAKES_INSTALL_FILES]): the one test program of a tests/ folder, built from every
# *_test.cpp there (yau_add_test says what the options mean).
function(yau_add_folder_test name)
  cmake_parse_arguments(ARG "CHANGES_PREFIX;MAKES_INSTALL_FILES" "LIMIT" "LIBRARIES;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(options)
  foreach(option CHANGES_PREFIX MAKES_INSTALL_FILES)
    if(ARG_${option})
      list(APPEND options ${option})
    endif()
  endforeach()
  if(ARG_LIMIT)
    list(APPEND options LIMIT ${ARG_LIMIT})
  endif()
  yau_add_test(${name} SOURCES ${sources} LIBRARIES ${ARG_LIBRARIES} ENVIRONMENT ${ARG_ENVIRONMENT} ${options})
endfunction()
