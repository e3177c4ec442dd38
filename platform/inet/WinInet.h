#pragma once

// The image transfer layer over libcurl; built by its own issue.
