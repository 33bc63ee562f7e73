#pragma once

// The studio's small closed vocabularies, for callers that use several of them.
#include "model/dynamics_style.h"
#include "model/mastering_ambience_amount.h"
#include "model/mastering_ambience_style.h"
#include "model/mastering_delivery_preset.h"
#include "model/preview_source.h"
#include "model/render_stage.h"
