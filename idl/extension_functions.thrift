// Descriptions of user-defined functions and table functions.
