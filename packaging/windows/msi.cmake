# CPack's External generator: the MSI, made by wixl from the files CPack
# staged (the ZIP's), into the package directory beside the ZIP.
if(NOT POTPANEL_WIXL)
  message(FATAL_ERROR "the MSI needs wixl (msitools): run scripts/setup.sh --windows")
endif()
set(staged ${CPACK_TEMPORARY_DIRECTORY})
if(NOT EXISTS ${staged}/potpanel6.exe)
  message(FATAL_ERROR "the MSI: no potpanel6.exe staged in ${staged}")
endif()
set(POTPANEL_VERSION ${CPACK_PACKAGE_VERSION})
# wixl takes the files' paths relative to the .wxs.
set(wxs ${CPACK_TOPLEVEL_DIRECTORY}/potpanel.wxs)
file(RELATIVE_PATH POTPANEL_STAGED ${CPACK_TOPLEVEL_DIRECTORY} ${staged})
configure_file(${POTPANEL_MSI_TEMPLATE} ${wxs} @ONLY)
set(msi ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
execute_process(COMMAND ${POTPANEL_WIXL} --arch x64 -o ${msi} ${wxs} WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl could not make ${msi}")
endif()
message(STATUS "CPack: - package: ${msi} generated.")
