# Install rules and packages. Two components:
#   program  kelvara, the site tools, README and the user documents
#            (Windows: one folder; Linux: bin/ and share/doc/kelvara)
#   sim      the simulated SDM library with cvsdm-sim, in a folder of its own
#            (kelvara-sim/ on Windows, lib/kelvara-sim/ on Linux)
# The simulated library never goes into the program's package: kelvara.exe
# loads CVSDM.dll from its own folder first, so a simulator beside it would
# stand in for the maker's library on a real host.
#
#   cpack --config <build>/CPackConfig.cmake   (Windows: ZIP; Linux: .tar.gz and .deb)
include(GNUInstallDirs)

if(WIN32)
  set(kelvara_bin_dir .)
  set(kelvara_doc_dir .)
  set(kelvara_sim_dir kelvara-sim)
  set(kelvara_sim_doc_dir kelvara-sim)
else()
  set(kelvara_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(kelvara_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvara)
  set(kelvara_sim_dir lib/kelvara-sim)
  set(kelvara_sim_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvara-sim)
endif()

install(TARGETS kelvara kelvara-encipher RUNTIME DESTINATION ${kelvara_bin_dir} COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${kelvara_doc_dir} COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/docs/site-files.md ${CMAKE_SOURCE_DIR}/docs/decisions.md
        DESTINATION ${kelvara_doc_dir}/docs COMPONENT program)

if(TARGET cvsdm_sim)
  install(TARGETS cvsdm_sim cvsdm-sim
          RUNTIME DESTINATION ${kelvara_sim_dir} COMPONENT sim
          LIBRARY DESTINATION ${kelvara_sim_dir} COMPONENT sim
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim-import-library)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/host-description.md DESTINATION ${kelvara_sim_doc_dir} COMPONENT sim)
endif()

set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "kelvara")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flash update tool for Fibre Channel HBAs and converged network adapters")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelvara maintainers <kelvara@localhost>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL program sim)
set(CPACK_COMPONENT_PROGRAM_DISPLAY_NAME "kelvara")
set(CPACK_COMPONENT_SIM_DISPLAY_NAME "kelvara-sim (simulated SDM library, for tests and demonstrations)")
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
if(WIN32)
  set(kelvara_system win64)
  set(CPACK_GENERATOR ZIP)
else()
  set(kelvara_system linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR "TGZ;DEB")
endif()
set(CPACK_PACKAGE_FILE_NAME kelvara-${PROJECT_VERSION}-${kelvara_system})  # the archives' folder
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator_options.cmake)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME kelvara-${PROJECT_VERSION}-${kelvara_system})
set(CPACK_ARCHIVE_SIM_FILE_NAME kelvara-sim-${PROJECT_VERSION}-${kelvara_system})

# Debian: one package per component, kelvara and kelvara-sim.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kelvara)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kelvara-sim)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "Flash update tool for Fibre Channel HBAs and converged network adapters\n It loads the maker's SDM library (libCVSDM.so) at run time.")
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "Simulated SDM library for kelvara tests and demonstrations\n It answers from a host description; it is not the maker's library.")

include(CPack)
