#include "morva/core/formats/docx.hpp"
