# Read by cpack for each generator: archives unpack into one folder named
# after the package; a Debian package installs from the root.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
