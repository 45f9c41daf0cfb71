# kelvara-encipher as a site uses it: encipher a list with a comment line,
# decipher it again, and refuse a list the enciphered reader could not take.
# Run with -DTOOL=<kelvara-encipher> -DWORK=<scratch directory>.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect_exit expected)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL expected)
    message(FATAL_ERROR "kelvara-encipher ${ARGN}: exit ${status}, expected ${expected}\n${errors}")
  endif()
endfunction()

set(boards "0x0170,0x1D6A,ISPD00F,Some Board,TRUE,FALSE\n0x0171,0x1D6A,ISPD00F,Other Board,FALSE,FALSE\n")
file(WRITE ${WORK}/plain.properties "# site adapters\n${boards}")

expect_exit(0 ${WORK}/plain.properties ${WORK}/adapters.properties)
file(READ ${WORK}/adapters.properties enciphered HEX)
string(LENGTH "${enciphered}" digits)
math(EXPR remainder "${digits} % 16")
if(NOT remainder EQUAL 0 OR enciphered MATCHES "3078313730")  # whole blocks, no "0x170" in clear
  message(FATAL_ERROR "not an enciphered list: ${enciphered}")
endif()

# The comment line is left out: the enciphered reader takes every line as an adapter line.
expect_exit(0 -d ${WORK}/adapters.properties ${WORK}/deciphered.properties)
file(READ ${WORK}/deciphered.properties deciphered)
if(NOT deciphered STREQUAL boards)
  message(FATAL_ERROR "deciphered list differs:\n${deciphered}")
endif()

file(WRITE ${WORK}/five.properties "0x0170,0x1D6A,ISPD00F,Some Board,TRUE\n")
expect_exit(1 ${WORK}/five.properties ${WORK}/five.enc)
if(EXISTS ${WORK}/five.enc)
  message(FATAL_ERROR "a refused list was written")
endif()
expect_exit(2 ${WORK}/plain.properties)
