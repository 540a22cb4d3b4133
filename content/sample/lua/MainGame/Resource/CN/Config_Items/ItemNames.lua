-- Configuration loaded with the state-6 group.
return { sword = "剑", shield = "盾" }
