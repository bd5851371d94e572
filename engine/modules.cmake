# The engine's packages and what each depends on. A package's library holds the
# sources of its folder only; dependencies between packages are listed here.
morva_module(base)
morva_module(platform DEPS morva_base)
morva_module(core DEPS morva_base morva_platform morva_core_fake morva_core_strategies morva_core_detect)
morva_module(core/detect DEPS morva_core)
morva_module(core/fake DEPS morva_core morva_core_detect)
morva_module(core/strategies DEPS morva_core morva_core_fake morva_core_detect)
morva_module(core/formats DEPS morva_core)
morva_module(core/formats/sheets DEPS morva_core_formats morva_core_formats_sheets_xlsx morva_core_formats_office)
morva_module(core/formats/sheets/xlsx DEPS morva_core morva_core_formats)
morva_module(core/formats/office DEPS morva_core)
