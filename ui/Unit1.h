#pragma once

// The main window; built by its own issue.
