-- The file store's shared state: where files live, the tests' rules (cut, stall,
-- ignore the range) and the log of requests. Shared by mod_zalvo_files and its
-- control commands.
local lfs = require "lfs";

local lib = module:require("zalvo_common");
local state = lib.state;

state.files = state.files or { rules = {}, log = {} };
local files = state.files;

local M = { files = files };

M.base = "/plugins/rodiruvid/files/";
M.dir = module:get_option_path("zalvo_files_dir", "files", prosody.paths.data);

-- A file id is one plain path segment: letters, digits, "-", "_" and ".", not
-- starting with a dot.
function M.valid_id(id)
	return type(id) == "string" and #id > 0 and #id <= 200 and id:match("^[%w_%-][%w_%.%-]*$") ~= nil;
end

function M.path_of(id)
	lfs.mkdir(M.dir);
	return M.dir .. "/" .. id;
end

function M.size_of(id)
	return lfs.attributes(M.path_of(id), "size");
end

-- The newest rule for this file and method, counted down when it has a count.
function M.take_rule(id, method)
	for i, rule in ipairs(files.rules) do
		if (not rule.id or rule.id == id) and (not rule.method or rule.method == method) then
			if rule.count then
				rule.count = rule.count - 1;
				if rule.count <= 0 then table.remove(files.rules, i); end
			end
			return rule;
		end
	end
	return nil;
end

function M.log(entry)
	local log = files.log;
	log[#log + 1] = entry;
	if #log > 2000 then table.remove(log, 1); end
end

function M.reset()
	for i = #files.rules, 1, -1 do files.rules[i] = nil; end
	for i = #files.log, 1, -1 do files.log[i] = nil; end
end

return M;
