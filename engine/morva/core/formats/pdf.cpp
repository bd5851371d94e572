#include "morva/core/formats/pdf.hpp"
