-- Configuration loaded with the state-8 group.
return { { id = 1, name = "Town" } }
