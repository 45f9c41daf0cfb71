# The folders of src/ form a stack: a file includes headers of its own folder
# and of folders on lower floors only; the folders of the base floor may also
# include one another. One entry per floor, lowest first, folders joined by ":".
set(KELVARA_FLOORS
  "oss:log:sdm:runctl"                  # base: platform, output, the library boundary, the stop request
  "formats"                             # pure code over byte buffers, no library calls
  "inventory"                           # chip classification, discovery, lists, site files, displays
  "flash"                               # region access and its waits, records read and written through the library
  "legacy:mbi:imagestatus:boardcfg"     # the update procedures, one folder per kind of update
  "driver"                              # flash control file, policy, update-all and /b
  "app")                                # command line, dispatcher, start-up and shutdown

# Sets `out` to the floor number of `folder`, or -1 when it is on none.
function(kelvara_floor_of folder out)
  set(index 0)
  foreach(floor IN LISTS KELVARA_FLOORS)
    string(REPLACE ":" ";" members "${floor}")
    if(folder IN_LIST members)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()
