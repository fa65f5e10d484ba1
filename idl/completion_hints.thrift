// Completion hints of the SQL editor.
