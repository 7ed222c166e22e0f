#pragma once
// On a first install, copies of the earlier sync product's logs are kept for the new client.
#include <filesystem>

// Copies every "PXSyncLog.db" (any letter case) found below `source` to `destination` as
// "<name of the folder two levels above it>_PXSyncLog.db", overwriting; the sources stay.
// A missing `source` does nothing. Never throws: a file or folder that cannot be read,
// created or copied is logged and passed over, as the migration must not stop an install.
// Both folders are the user's: a folder reached through a link is not entered, a log that is a
// link is not read, and no copy is written through a link; each is logged and passed over.
void MigrateSyncLogs(const std::filesystem::path& source, const std::filesystem::path& destination);

// MigrateSyncLogs from the logged-on user's "Tolka\TolkaOstrel" to "KOVEX\migration", both
// under that user's local application-data folder.
void MigrateEarlierProductLogs();
