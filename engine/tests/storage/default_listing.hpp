// The settings file with all defaults, byte for byte.
#pragma once

#include <string_view>

namespace morva::storage::testing {

inline constexpr std::string_view kDefaultSettingsFile = R"(schema_version = 1

[general]
ui_language = "system"
theme = "system"
first_run_completed = false
onboarding_ack_version = 0

[anonymization]
numeric_strategy = "scale"
scale_scope = "zone"
noise_percent = 10
date_strategy = "shift"
text_categorical = "placeholder"
normalize_text = true
fake_data_locale = "auto"

[export]
suffix = "_morva"
report_format = "html"
remember_ack_for_session = true
clean_document_properties = true
default_cleanups = "recommended"

[detector]
enabled = true
min_confidence = "medium"

[performance]
preview_page_rows = 500
max_memory_mb = 2048

[updates]
check_automatically = true
last_check = ""

[window]
zones_width = 240
inspector_width = 280

[workspace]
folder = ""

[privacy]
remember_recent_files = false
)";

}  // namespace morva::storage::testing
