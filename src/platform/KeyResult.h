#pragma once

#include "core/Result.h"

//! The outcome of writing or moving an API key: success, or a failure whose text is a sentence
//! for the user. A keyring that cannot be reached is `notConfigured`; a store that refused or
//! did not answer is `io`.
using KeyResult = Result<void>;
