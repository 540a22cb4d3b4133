-- Item table of the sample game.
return {
    { id = 1, name = "剑" },
    { id = 2, name = "盾" },
}
