# Links are never cached, and the sanitizer tree alone links some ninety
# programs (test programs and fuzz targets) of a hundred megabytes and more:
# lld links them in about a third of the CPU time of the default linker.
find_program(MORVA_LLD ld.lld)
if(MORVA_LLD)
  add_link_options(-fuse-ld=lld)
endif()
