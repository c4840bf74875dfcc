# The walk of a whole volume (volume_walk.h), a library of its own without
# the test framework: the tests link it, and so do the fuzz targets, which
# are built without the tests.
if(NOT TARGET norvask_volume_walk)
  add_library(norvask_volume_walk STATIC ${CMAKE_CURRENT_LIST_DIR}/volume_walk.cc)
  target_link_libraries(norvask_volume_walk PUBLIC norvask_devices)
  target_include_directories(norvask_volume_walk PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
