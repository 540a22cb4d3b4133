-- Configuration loaded with the state-7 group.
return { { id = 1, name = "Hero" } }
