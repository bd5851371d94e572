# The engine's packages and what each depends on, lowest first: a package only
# depends on packages above it in this list. TEST_DEPS are what a package's
# tests use besides (scripts/check-includes keeps both lists true). A package's library holds the
# sources of its folder (and of the SUBDIRS named, which are parts of it).
morva_module(base)
morva_module(platform DEPS morva_base)
morva_module(core DEPS morva_base morva_platform)
morva_module(core/io DEPS morva_core)
morva_module(core/detect DEPS morva_core morva_core_io)
morva_module(core/fake DEPS morva_core_detect)
morva_module(core/replace DEPS morva_core_fake)
morva_module(core/formats DEPS morva_core)
morva_module(core/formats/container DEPS morva_core_io)
morva_module(core/formats/office DEPS morva_core morva_core_formats_container)
morva_module(core/restore SUBDIRS key mapping
             DEPS morva_core_replace morva_core_formats morva_core_io)
morva_module(core/restore/text DEPS morva_core_restore)
morva_module(core/formats/sheets/xlsx SUBDIRS cells DEPS morva_core_formats_container)
morva_module(core/formats/sheets SUBDIRS csv xls preview analysis
             DEPS morva_core_formats morva_core_formats_sheets_xlsx morva_core_formats_office
                  morva_core_replace)
morva_module(core/formats/sheets/xlsx/rename DEPS morva_core_formats_sheets_xlsx)
morva_module(core/formats/sheets/xlsx/residuals SUBDIRS pivots
             DEPS morva_core_formats_sheets morva_core_replace)
morva_module(core/formats/sheets/xlsx/writer
             DEPS morva_core_formats_sheets_xlsx_rename morva_core_formats_sheets_xlsx_residuals)
morva_module(core/formats/sheets/restore
             DEPS morva_core_restore morva_core_restore_text morva_core_formats_sheets_xlsx_writer)
morva_module(core/formats/sheets/validate DEPS morva_core_formats_sheets_xlsx_writer)
morva_module(core/formats/sheets/adapter
             DEPS morva_core_formats_sheets_validate morva_core_formats_sheets_restore)
morva_module(core/report DEPS morva_core_formats morva_core_replace morva_core_io
             TEST_DEPS morva_core_formats_sheets_xlsx_residuals)
morva_module(logging_setup DEPS morva_core morva_core_io)
morva_module(storage SUBDIRS workspace DEPS morva_core morva_core_io morva_logging_setup)
morva_module(jobs/pipeline DEPS morva_core_formats morva_core_report morva_storage
             morva_core_restore TEST_DEPS morva_core_formats_sheets_adapter)
morva_module(jobs/restore DEPS morva_core_restore_text morva_core_report morva_storage
             TEST_DEPS morva_jobs_pipeline morva_core_formats_sheets_adapter)
morva_module(api SUBDIRS http routes jobs
             DEPS morva_jobs_restore morva_jobs_pipeline morva_core_formats_sheets_adapter
             morva_storage PkgConfig::HTTPLIB)

# The committed identifier fakes, checked by an independent validator
# (python3-stdnum under the system Python); the script exits 77, a skip, when
# that module is not installed.
if(EXISTS /usr/bin/python3)
  add_test(NAME core_fake_identifier_fakes_stdnum
           COMMAND /usr/bin/python3
                   ${CMAKE_SOURCE_DIR}/engine/tests/core/fake/tables/check_identifier_fakes.py)
  set_tests_properties(core_fake_identifier_fakes_stdnum PROPERTIES SKIP_RETURN_CODE 77)
endif()
