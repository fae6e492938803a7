# The serial backend on pseudo-terminals, the real port when one is named,
# and the waits and time-critical mode.
potpanel_test(tst_serial_hardware LIBS chip)
if(NOT WIN32)
  # Pseudo-terminals, fork() and user nobody: POSIX only.
  potpanel_test(tst_serial_backend LIBS chip)
  potpanel_test(tst_timing LIBS ports)
endif()
